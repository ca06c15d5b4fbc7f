// SAADC peripheral types: register values of the nRF52832's successive-approximation ADC.
//
// A single-ended sample is V(pin_p) × gain / reference × 2^resolution; a differential one
// (V(pin_p) − V(pin_n)) × gain / reference × 2^(resolution − 1). The internal reference is
// 0.6 V, VDD/4 the other (VDD 3.0 V here), so with gain 1/6 and the internal reference the full
// scale is 3.6 V.
#pragma once

#include <stdint.h>

#define NRF_SAADC_BASE 0x40007000UL

typedef int16_t nrf_saadc_value_t;

typedef enum {
  NRF_SAADC_TASK_START = 0x000,
  NRF_SAADC_TASK_SAMPLE = 0x004,
  NRF_SAADC_TASK_STOP = 0x008,
  NRF_SAADC_TASK_CALIBRATEOFFSET = 0x00C,
} nrf_saadc_task_t;

typedef enum {
  NRF_SAADC_EVENT_STARTED = 0x100,
  NRF_SAADC_EVENT_END = 0x104,
  NRF_SAADC_EVENT_DONE = 0x108,
  NRF_SAADC_EVENT_RESULTDONE = 0x10C,
  NRF_SAADC_EVENT_CALIBRATEDONE = 0x110,
  NRF_SAADC_EVENT_STOPPED = 0x114,
} nrf_saadc_event_t;

typedef enum {
  NRF_SAADC_RESOLUTION_8BIT = 0,
  NRF_SAADC_RESOLUTION_10BIT = 1,
  NRF_SAADC_RESOLUTION_12BIT = 2,
  NRF_SAADC_RESOLUTION_14BIT = 3,
} nrf_saadc_resolution_t;

typedef enum {
  NRF_SAADC_OVERSAMPLE_DISABLED = 0,
  NRF_SAADC_OVERSAMPLE_2X, NRF_SAADC_OVERSAMPLE_4X, NRF_SAADC_OVERSAMPLE_8X,
  NRF_SAADC_OVERSAMPLE_16X, NRF_SAADC_OVERSAMPLE_32X, NRF_SAADC_OVERSAMPLE_64X,
  NRF_SAADC_OVERSAMPLE_128X, NRF_SAADC_OVERSAMPLE_256X,
} nrf_saadc_oversample_t;

// Analog inputs: AIN0 to AIN3 are P0.02 to P0.05, AIN4 to AIN7 are P0.28 to P0.31.
typedef enum {
  NRF_SAADC_INPUT_DISABLED = 0,
  NRF_SAADC_INPUT_AIN0, NRF_SAADC_INPUT_AIN1, NRF_SAADC_INPUT_AIN2, NRF_SAADC_INPUT_AIN3,
  NRF_SAADC_INPUT_AIN4, NRF_SAADC_INPUT_AIN5, NRF_SAADC_INPUT_AIN6, NRF_SAADC_INPUT_AIN7,
  NRF_SAADC_INPUT_VDD,
} nrf_saadc_input_t;

typedef enum {
  NRF_SAADC_RESISTOR_DISABLED = 0,
  NRF_SAADC_RESISTOR_PULLDOWN,
  NRF_SAADC_RESISTOR_PULLUP,
  NRF_SAADC_RESISTOR_VDD1_2,
} nrf_saadc_resistor_t;

typedef enum {
  NRF_SAADC_GAIN1_6 = 0, NRF_SAADC_GAIN1_5, NRF_SAADC_GAIN1_4, NRF_SAADC_GAIN1_3,
  NRF_SAADC_GAIN1_2, NRF_SAADC_GAIN1, NRF_SAADC_GAIN2, NRF_SAADC_GAIN4,
} nrf_saadc_gain_t;

typedef enum {
  NRF_SAADC_REFERENCE_INTERNAL = 0,  // 0.6 V
  NRF_SAADC_REFERENCE_VDD4 = 1,      // VDD / 4
} nrf_saadc_reference_t;

typedef enum {
  NRF_SAADC_ACQTIME_3US = 0, NRF_SAADC_ACQTIME_5US, NRF_SAADC_ACQTIME_10US,
  NRF_SAADC_ACQTIME_15US, NRF_SAADC_ACQTIME_20US, NRF_SAADC_ACQTIME_40US,
} nrf_saadc_acqtime_t;

typedef enum {
  NRF_SAADC_MODE_SINGLE_ENDED = 0,
  NRF_SAADC_MODE_DIFFERENTIAL = 1,
} nrf_saadc_mode_t;

typedef enum {
  NRF_SAADC_BURST_DISABLED = 0,
  NRF_SAADC_BURST_ENABLED = 1,
} nrf_saadc_burst_t;

typedef struct {
  nrf_saadc_resistor_t resistor_p;
  nrf_saadc_resistor_t resistor_n;
  nrf_saadc_gain_t gain;
  nrf_saadc_reference_t reference;
  nrf_saadc_acqtime_t acq_time;
  nrf_saadc_mode_t mode;
  nrf_saadc_burst_t burst;
  nrf_saadc_input_t pin_p;
  nrf_saadc_input_t pin_n;
} nrf_saadc_channel_config_t;
