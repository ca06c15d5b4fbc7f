#pragma once

#include <stdint.h>

#include "nrf_log.h"
#include "sdk_errors.h"

typedef uint32_t (*nrf_log_timestamp_func_t)(void);

#ifdef __cplusplus
extern "C" {
#endif

// Starts the logger. Without a time-stamp function entries carry no time stamp.
ret_code_t nrf_log_init(nrf_log_timestamp_func_t timestamp_func, uint32_t timestamp_freq);

#ifdef __cplusplus
}
#endif

#define NRF_LOG_INIT(timestamp_func, ...) nrf_log_init((timestamp_func), 16384)
