// What the models of the chip, the stack and the world do when a device is created, when the
// chip resets and when the CPU stops. Each model registers its hooks from a static registrar
// in its own file (the whole simulation library is linked, so every registrar runs).
#pragma once

#include <functional>
#include <vector>

namespace sim {

struct Hooks {
  // A new device: world models forget everything, flash and UICR are erased.
  std::vector<std::function<void()>> power_on;
  // Every boot, before the firmware is loaded: peripherals and SDK modules to their reset state.
  std::vector<std::function<void()>> reset;
  // The CPU stopped (reset, halt, System OFF, end of the test), before the firmware is unloaded:
  // drop every pointer into firmware memory and raise no further interrupt. Pins keep levels.
  std::vector<std::function<void()>> cpu_stop;
  // The chip has just entered System OFF (after cpu_stop): what still watches it may wake it.
  std::vector<std::function<void()>> system_off;
  // The CPU's wait in the sleep call ends at an interrupt, before it is taken: a model that
  // holds the CPU without waking it may pend what it still holds.
  std::vector<std::function<void()>> wait_end;
};

Hooks& hooks();

struct HookRegistrar {
  HookRegistrar(std::function<void()> power_on, std::function<void()> reset, std::function<void()> cpu_stop) {
    if (power_on) hooks().power_on.push_back(std::move(power_on));
    if (reset) hooks().reset.push_back(std::move(reset));
    if (cpu_stop) hooks().cpu_stop.push_back(std::move(cpu_stop));
  }
};

}  // namespace sim
