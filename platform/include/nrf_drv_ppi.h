// The legacy PPI driver names: nrf_drv_ppi_init and aliases of the nrfx PPI driver
// (nrfx_ppi.h). The channel calls work without nrf_drv_ppi_init.
#pragma once

#include "nrfx_ppi.h"

#ifdef __cplusplus
extern "C" {
#endif

// NRF_SUCCESS the first time, NRF_ERROR_MODULE_ALREADY_INITIALIZED afterwards.
ret_code_t nrf_drv_ppi_init(void);
// Frees every channel the application allocated.
ret_code_t nrf_drv_ppi_uninit(void);

#ifdef __cplusplus
}
#endif

#define nrf_drv_ppi_channel_alloc nrfx_ppi_channel_alloc
#define nrf_drv_ppi_channel_free nrfx_ppi_channel_free
#define nrf_drv_ppi_channel_assign nrfx_ppi_channel_assign
#define nrf_drv_ppi_channel_fork_assign nrfx_ppi_channel_fork_assign
#define nrf_drv_ppi_channel_enable nrfx_ppi_channel_enable
#define nrf_drv_ppi_channel_disable nrfx_ppi_channel_disable
