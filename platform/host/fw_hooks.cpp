#include "fw_hooks.h"

#include <string>

#include "app_error.h"
#include "sim/kernel.h"
#include "sim/trace.h"

namespace sim {

void fw_assert(int line, const char* file) {
  using cb_t = void (*)(uint16_t, const uint8_t*);
  auto cb = reinterpret_cast<cb_t>(kernel().firmware_symbol("assert_nrf_callback"));
  if (cb) {
    cb(static_cast<uint16_t>(line), reinterpret_cast<const uint8_t*>(file));
  }
  // Without the application's hook the platform's default reports the assertion itself.
  assert_info_t info{static_cast<uint16_t>(line), reinterpret_cast<const uint8_t*>(file)};
  app_error_fault_handler(NRF_FAULT_ID_SDK_ASSERT, 0, reinterpret_cast<uintptr_t>(&info));
}

namespace {

std::string irq_name(int irq) {
  switch (irq) {
    case IRQ_UARTE0: return "UARTE0";
    case IRQ_TWIM0: return "TWIM0";
    case IRQ_GPIOTE: return "GPIOTE";
    case IRQ_SAADC: return "SAADC";
    case IRQ_TIMER0: return "TIMER0";
    case IRQ_TIMER1: return "TIMER1";
    case IRQ_TIMER2: return "TIMER2";
    case IRQ_RTC1: return "RTC1";
    default: return std::to_string(irq);
  }
}

}  // namespace

bool app_irq_priority_allowed(int priority) {
  return priority == 2 || priority == 3 || priority == 5 || priority == 6 || priority == 7;
}

void connect_app_irq(int irq, void (*handler)(void), int priority, int line, const char* file) {
  if (!app_irq_priority_allowed(priority)) {
    emit("sys", "irq-priority-refused irq=" + irq_name(irq) + " priority=" + std::to_string(priority) +
                    " (the stack keeps 0, 1 and 4; applications use 2, 3, 5, 6, 7)");
    fw_assert(line, file);
    return;
  }
  kernel().irq_connect(irq, handler, priority);
}

}  // namespace sim
