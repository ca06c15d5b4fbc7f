// The SoftDevice handler: enables and disables the SoftDevice.
//
// Defined behaviour: nrf_sdh_enable_request enables the SoftDevice (crystal low-frequency clock,
// 20 ppm) and its event interrupt SWI2 at priority 7, where every BLE and SoC event is
// dispatched to the observers (nrf_sdh_ble.h, nrf_sdh_soc.h); NRF_ERROR_INVALID_STATE when it is
// already enabled. nrf_sdh_disable_request ends the link and advertising without events.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "sdk_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

ret_code_t nrf_sdh_enable_request(void);
ret_code_t nrf_sdh_disable_request(void);
bool nrf_sdh_is_enabled(void);

#ifdef __cplusplus
}
#endif
