// PPI driver over the chip's event and task fabric (sim/hw.h).
#include "nrfx_ppi.h"

#include "sim/hw.h"
#include "sim/kernel.h"

using sim::kernel;

namespace {

// Programmable channel the application may use.
bool app_channel(nrf_ppi_channel_t channel) {
  return static_cast<int>(channel) >= 0 && static_cast<int>(channel) < NRF_PPI_APP_CHANNEL_COUNT;
}

nrfx_err_t check(nrf_ppi_channel_t channel) {
  if (!app_channel(channel)) return NRF_ERROR_INVALID_PARAM;
  if (!sim::hw_ppi_allocated(channel)) return NRF_ERROR_INVALID_STATE;
  return NRF_SUCCESS;
}

}  // namespace

extern "C" {

nrfx_err_t nrfx_ppi_channel_alloc(nrf_ppi_channel_t* p_channel) {
  kernel().call(__func__);
  if (p_channel == nullptr) return NRF_ERROR_NULL;
  int ch = sim::hw_ppi_alloc();
  if (ch < 0) return NRF_ERROR_NO_MEM;
  *p_channel = static_cast<nrf_ppi_channel_t>(ch);
  return NRF_SUCCESS;
}

nrfx_err_t nrfx_ppi_channel_free(nrf_ppi_channel_t channel) {
  kernel().call(__func__);
  nrfx_err_t err = check(channel);
  if (err != NRF_SUCCESS) return err;
  sim::hw_ppi_free(channel);
  return NRF_SUCCESS;
}

nrfx_err_t nrfx_ppi_channel_assign(nrf_ppi_channel_t channel, uint32_t eep, uint32_t tep) {
  kernel().call(__func__);
  if (eep == 0 || tep == 0) return NRF_ERROR_INVALID_PARAM;
  nrfx_err_t err = check(channel);
  if (err != NRF_SUCCESS) return err;
  sim::hw_ppi_assign(channel, eep, tep);
  return NRF_SUCCESS;
}

nrfx_err_t nrfx_ppi_channel_fork_assign(nrf_ppi_channel_t channel, uint32_t fork_tep) {
  kernel().call(__func__);
  if (fork_tep == 0) return NRF_ERROR_INVALID_PARAM;
  nrfx_err_t err = check(channel);
  if (err != NRF_SUCCESS) return err;
  sim::hw_ppi_fork(channel, fork_tep);
  return NRF_SUCCESS;
}

nrfx_err_t nrfx_ppi_channel_enable(nrf_ppi_channel_t channel) {
  kernel().call(__func__);
  nrfx_err_t err = check(channel);
  if (err != NRF_SUCCESS) return err;
  sim::hw_ppi_enable(channel, true);
  return NRF_SUCCESS;
}

nrfx_err_t nrfx_ppi_channel_disable(nrf_ppi_channel_t channel) {
  kernel().call(__func__);
  nrfx_err_t err = check(channel);
  if (err != NRF_SUCCESS) return err;
  sim::hw_ppi_enable(channel, false);
  return NRF_SUCCESS;
}

void nrfx_ppi_free_all(void) {
  kernel().call(__func__);
  for (int ch = 0; ch < NRF_PPI_APP_CHANNEL_COUNT; ++ch) sim::hw_ppi_free(ch);
}

}  // extern "C"
