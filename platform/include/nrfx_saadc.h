// SAADC driver (nrfx) with double-buffered conversion.
//
// Defined behaviour:
//  - nrfx_saadc_init sets resolution, oversampling and interrupt priority and connects the
//    handler; NRF_ERROR_INVALID_STATE when already initialised, NRF_ERROR_INVALID_PARAM for a
//    NULL configuration or handler.
//  - nrfx_saadc_channel_init(n, cfg) enables channel n (0 to 7); samples of the enabled
//    channels go into the buffer in channel order, one per channel per SAMPLE task.
//  - nrfx_saadc_buffer_convert(buffer, size) hands a buffer to the converter: the first one
//    becomes the active buffer, a second one waits behind it, a third returns NRF_ERROR_BUSY.
//    `size` must be a non-zero multiple of the number of enabled channels
//    (NRF_ERROR_INVALID_PARAM); no enabled channel or no init: NRF_ERROR_INVALID_STATE.
//  - Each SAMPLE task (a PPI channel, or nrfx_saadc_sample) fills the next samples of the active
//    buffer, written in place as by DMA. A full buffer makes the waiting one active at once and
//    raises NRFX_SAADC_EVT_DONE with the full buffer and its size from the SAADC interrupt. A
//    SAMPLE task that finds no active buffer takes no sample.
//  - nrfx_saadc_sample_task_get returns the address of the SAMPLE task for the PPI.
// Undefined: calibration and limits (never reported).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nrf_saadc.h"
#include "sdk_config.h"
#include "sdk_errors.h"

#ifndef NRFX_ERR_T_DEFINED
#define NRFX_ERR_T_DEFINED
typedef ret_code_t nrfx_err_t;
#endif

typedef struct {
  nrf_saadc_resolution_t resolution;
  nrf_saadc_oversample_t oversample;
  uint8_t interrupt_priority;
  bool low_power_mode;
} nrfx_saadc_config_t;

#define NRFX_SAADC_DEFAULT_CONFIG                                            \
  {                                                                          \
    (nrf_saadc_resolution_t)SAADC_CONFIG_RESOLUTION,                         \
    (nrf_saadc_oversample_t)SAADC_CONFIG_OVERSAMPLE,                         \
    SAADC_CONFIG_IRQ_PRIORITY, (bool)SAADC_CONFIG_LP_MODE                    \
  }

// One single-ended input, no pull, gain 1/6, internal reference, 10 us acquisition.
#define NRFX_SAADC_DEFAULT_CHANNEL_CONFIG_SE(PIN_P)                                  \
  {                                                                                  \
    NRF_SAADC_RESISTOR_DISABLED, NRF_SAADC_RESISTOR_DISABLED, NRF_SAADC_GAIN1_6,     \
    NRF_SAADC_REFERENCE_INTERNAL, NRF_SAADC_ACQTIME_10US, NRF_SAADC_MODE_SINGLE_ENDED, \
    NRF_SAADC_BURST_DISABLED, (nrf_saadc_input_t)(PIN_P), NRF_SAADC_INPUT_DISABLED  \
  }

typedef enum {
  NRFX_SAADC_EVT_DONE,
  NRFX_SAADC_EVT_LIMIT,
  NRFX_SAADC_EVT_CALIBRATEDONE,
} nrfx_saadc_evt_type_t;

typedef struct {
  nrf_saadc_value_t* p_buffer;
  uint16_t size;
} nrfx_saadc_done_evt_t;

typedef struct {
  uint8_t channel;
  uint8_t limit_type;
} nrfx_saadc_limit_evt_t;

typedef struct {
  nrfx_saadc_evt_type_t type;
  union {
    nrfx_saadc_done_evt_t done;
    nrfx_saadc_limit_evt_t limit;
  } data;
} nrfx_saadc_evt_t;

typedef void (*nrfx_saadc_event_handler_t)(nrfx_saadc_evt_t const* p_event);

#ifdef __cplusplus
extern "C" {
#endif

nrfx_err_t nrfx_saadc_init(nrfx_saadc_config_t const* p_config, nrfx_saadc_event_handler_t event_handler);
void nrfx_saadc_uninit(void);
// NRF_ERROR_INVALID_PARAM for a channel above 7, a NULL configuration or pin_p disabled.
nrfx_err_t nrfx_saadc_channel_init(uint8_t channel, nrf_saadc_channel_config_t const* p_config);
nrfx_err_t nrfx_saadc_channel_uninit(uint8_t channel);
nrfx_err_t nrfx_saadc_buffer_convert(nrf_saadc_value_t* buffer, uint16_t size);
// Triggers one SAMPLE task from software.
nrfx_err_t nrfx_saadc_sample(void);
// One blocking conversion of one channel; NRF_ERROR_BUSY while buffers are being filled.
nrfx_err_t nrfx_saadc_sample_convert(uint8_t channel, nrf_saadc_value_t* p_value);
bool nrfx_saadc_is_busy(void);
// Drops the active and the waiting buffer without a DONE event.
void nrfx_saadc_abort(void);
uint32_t nrfx_saadc_sample_task_get(void);

#ifdef __cplusplus
}
#endif
