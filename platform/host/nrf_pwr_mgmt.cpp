#include "nrf_pwr_mgmt.h"

#include "nrf_soc.h"
#include "sim/gpio.h"
#include "sim/kernel.h"

using sim::kernel;

extern "C" {

ret_code_t nrf_pwr_mgmt_init(void) {
  kernel().call(__func__);
  return NRF_SUCCESS;
}

void nrf_pwr_mgmt_run(void) {
  kernel().call(__func__);
  // The FPU's pending exception flags are cleared so that they do not keep the core awake.
  (void)sd_app_evt_wait();
}

uint32_t sd_app_evt_wait(void) {
  kernel().call(__func__, 0);
  kernel().sleep();
  return NRF_SUCCESS;
}

uint32_t sd_power_system_off(void) {
  kernel().call(__func__, 0);
  kernel().system_off();
}

}  // extern "C"
