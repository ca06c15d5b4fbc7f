#include "nrf_delay.h"

#include "sim/kernel.h"

extern "C" {

void nrf_delay_ms(uint32_t ms_time) {
  sim::kernel().call(__func__, 0);
  sim::kernel().delay(static_cast<sim::vtime_t>(ms_time) * sim::kMs);
}

void nrf_delay_us(uint32_t us_time) {
  sim::kernel().call(__func__, 0);
  sim::kernel().delay(static_cast<sim::vtime_t>(us_time) * sim::kUs);
}

}  // extern "C"
