#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Registers the RTT back end (the only one configured).
void nrf_log_default_backends_init(void);

#ifdef __cplusplus
}
#endif

#define NRF_LOG_DEFAULT_BACKENDS_INIT() nrf_log_default_backends_init()
