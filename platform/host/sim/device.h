// The world's side of one simulated device: boot an image, let time pass, act, and look.
// Tests and the scenario runner use only this API and the world headers beside it
// (central.h, the peripheral models); firmware code never includes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/gpio.h"
#include "sim/kernel.h"
#include "sim/trace.h"

namespace sim {

// The end of the virtual clock for the world: far beyond any run (about 1141 years) and far from
// the wrap of the 64-bit count, so that every timer the firmware sets from there still fits.
// Time stops there: a run that would pass it ends at it.
constexpr vtime_t kClockEnd = vtime_t{1} << 63;

struct DeviceOptions {
  uint64_t seed = 1;
  bool debugger_attached = false;
  double spin_guard_s = 20.0;
  bool realtime = false;  // pace virtual time to the wall clock
  bool keep_history = true;  // see keep_history() in trace.h
  bool fast_forward = true;  // move idle loops on; changes nothing the firmware can observe
};

class Device {
 public:
  // `image` is the image's name (corvane, tests' own images, ...) or the path of its firmware
  // object. The device is built but not powered until the first run.
  explicit Device(const std::string& image, DeviceOptions opt = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // ---- time ----
  vtime_t now() const;
  void run_for(vtime_t d);
  // Runs until pred() holds (checked after every event) or `limit` has passed; true if it held.
  bool run_until(const std::function<bool()>& pred, vtime_t limit);
  void power_on();  // the first run powers the device on by itself
  bool powered() const { return powered_; }

  // ---- actions ----
  void input(int pin, Drive d);
  void push();                 // the button on P0.13 pressed (pin low)
  void release();
  void press(vtime_t hold);    // push, run for `hold`, release
  void uart_rx(const std::string& bytes);  // bytes arriving on the UART RX line at 115200 baud

  // ---- looks ----
  int pin(int p) const;
  std::vector<PinChange> pin_history(int p) const;
  std::string uart_text() const;            // everything the device transmitted on its UART
  std::vector<std::string> uart_lines() const;
  std::string rtt_text() const;             // everything the debug probe read
  std::vector<std::string> rtt_lines() const;
  const std::vector<TraceLine>& trace() const;
  std::vector<std::string> trace_payloads(const std::string& channel) const;
  CpuState cpu_state() const;
  bool halted() const { return cpu_state() == CpuState::Halted; }
  bool off() const { return cpu_state() == CpuState::Off; }
  const HaltInfo& halt_info() const;
  unsigned boots() const;

  // Finds the firmware object of an image by name.
  static std::string image_path(const std::string& image);

 private:
  static void trace_clear_for_new_device();
  std::string path_;
  DeviceOptions opt_;
  bool powered_ = false;
};

constexpr int kButtonPin = 13;

}  // namespace sim
