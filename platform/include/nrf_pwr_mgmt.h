// Power management: nrf_pwr_mgmt_run clears the FPU's pending exception flags and sleeps in the
// SoftDevice's wait for an application event, returning after the next interrupt.
#pragma once

#include "sdk_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

ret_code_t nrf_pwr_mgmt_init(void);
void nrf_pwr_mgmt_run(void);

#ifdef __cplusplus
}
#endif
