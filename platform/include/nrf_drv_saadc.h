// The legacy SAADC driver names over the nrfx SAADC driver (nrfx_saadc.h), same behaviour.
// nrf_drv_saadc_init with a NULL configuration takes the default one of the platform
// configuration (NRFX_SAADC_DEFAULT_CONFIG).
#pragma once

#include "nrfx_saadc.h"

typedef nrfx_saadc_config_t nrf_drv_saadc_config_t;
typedef nrfx_saadc_evt_t nrf_drv_saadc_evt_t;
typedef nrfx_saadc_event_handler_t nrf_drv_saadc_event_handler_t;

#define NRF_DRV_SAADC_DEFAULT_CONFIG NRFX_SAADC_DEFAULT_CONFIG
#define NRF_DRV_SAADC_DEFAULT_CHANNEL_CONFIG_SE(PIN_P) NRFX_SAADC_DEFAULT_CHANNEL_CONFIG_SE(PIN_P)
#define NRF_DRV_SAADC_EVT_DONE NRFX_SAADC_EVT_DONE

#ifdef __cplusplus
extern "C" {
#endif

ret_code_t nrf_drv_saadc_init(nrf_drv_saadc_config_t const* p_config, nrf_drv_saadc_event_handler_t event_handler);

#ifdef __cplusplus
}
#endif

#define nrf_drv_saadc_uninit nrfx_saadc_uninit
#define nrf_drv_saadc_channel_init nrfx_saadc_channel_init
#define nrf_drv_saadc_channel_uninit nrfx_saadc_channel_uninit
#define nrf_drv_saadc_buffer_convert nrfx_saadc_buffer_convert
#define nrf_drv_saadc_sample nrfx_saadc_sample
#define nrf_drv_saadc_sample_convert nrfx_saadc_sample_convert
#define nrf_drv_saadc_is_busy nrfx_saadc_is_busy
#define nrf_drv_saadc_abort nrfx_saadc_abort
#define nrf_drv_saadc_sample_task_get nrfx_saadc_sample_task_get
