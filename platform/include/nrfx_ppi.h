// PPI driver (nrfx): connects a peripheral event to a peripheral task without the CPU.
//
// Defined behaviour:
//  - nrfx_ppi_channel_alloc hands out the lowest free application channel (0 to 16), or
//    returns NRF_ERROR_NO_MEM. Other libraries take their channels from the same pool (the PWM
//    library two per PWM channel).
//  - nrfx_ppi_channel_assign sets the channel's event end point (an event register address)
//    and task end point (a task register address). Once the channel is enabled, every
//    occurrence of that event triggers that task, whatever peripherals the two addresses
//    belong to; an address no peripheral owns connects nothing.
//  - A channel that is not allocated: NRF_ERROR_INVALID_STATE (assign, enable, disable, free);
//    a channel number the application cannot use: NRF_ERROR_INVALID_PARAM; an address of 0:
//    NRF_ERROR_INVALID_PARAM.
#pragma once

#include <stdint.h>

#include "nrf_ppi.h"
#include "sdk_errors.h"

#ifndef NRFX_ERR_T_DEFINED
#define NRFX_ERR_T_DEFINED
typedef ret_code_t nrfx_err_t;
#endif

#ifdef __cplusplus
extern "C" {
#endif

nrfx_err_t nrfx_ppi_channel_alloc(nrf_ppi_channel_t* p_channel);
nrfx_err_t nrfx_ppi_channel_free(nrf_ppi_channel_t channel);
nrfx_err_t nrfx_ppi_channel_assign(nrf_ppi_channel_t channel, uint32_t eep, uint32_t tep);
// A second task on the same channel.
nrfx_err_t nrfx_ppi_channel_fork_assign(nrf_ppi_channel_t channel, uint32_t fork_tep);
nrfx_err_t nrfx_ppi_channel_enable(nrf_ppi_channel_t channel);
nrfx_err_t nrfx_ppi_channel_disable(nrf_ppi_channel_t channel);
// Disables and frees every channel the application allocated.
void nrfx_ppi_free_all(void);

#ifdef __cplusplus
}
#endif
