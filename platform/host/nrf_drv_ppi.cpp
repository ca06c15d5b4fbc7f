// The legacy PPI driver's module state on top of the nrfx PPI driver.
#include "nrf_drv_ppi.h"

#include "sim/hooks.h"
#include "sim/kernel.h"

namespace {

bool initialised = false;

sim::HookRegistrar registrar(nullptr, [] { initialised = false; }, nullptr);

}  // namespace

extern "C" {

ret_code_t nrf_drv_ppi_init(void) {
  sim::kernel().call(__func__);
  if (initialised) return NRF_ERROR_MODULE_ALREADY_INITIALIZED;
  initialised = true;
  sim::kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t nrf_drv_ppi_uninit(void) {
  sim::kernel().call(__func__);
  initialised = false;
  nrfx_ppi_free_all();
  return NRF_SUCCESS;
}

}  // extern "C"
