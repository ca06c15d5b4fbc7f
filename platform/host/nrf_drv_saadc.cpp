// The legacy SAADC initialisation: the default configuration when none is given.
#include "nrf_drv_saadc.h"

#include "sim/kernel.h"

extern "C" ret_code_t nrf_drv_saadc_init(nrf_drv_saadc_config_t const* p_config,
                                         nrf_drv_saadc_event_handler_t event_handler) {
  sim::kernel().call(__func__);
  static const nrf_drv_saadc_config_t default_config = NRF_DRV_SAADC_DEFAULT_CONFIG;
  return nrfx_saadc_init(p_config ? p_config : &default_config, event_handler);
}
