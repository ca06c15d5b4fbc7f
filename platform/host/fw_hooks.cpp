#include "fw_hooks.h"

#include "app_error.h"
#include "sim/kernel.h"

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

}  // namespace sim
