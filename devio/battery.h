// The battery sampling chain: TIMER2 compares every ADC_TIME ms, a PPI channel turns each
// compare into an SAADC sample, and the SAADC fills the two buffers of m_buffer_pool in turn,
// handing each full one to the product's saadc_callback from the SAADC interrupt (priority 6).
// The first buffer arrives 5 x ADC_TIME after adc_configure.
#pragma once

#include <stdint.h>

#include "nrf_drv_saadc.h"

#define SAMPLES_IN_BUFFER 5

extern nrf_saadc_value_t m_buffer_pool[2][SAMPLES_IN_BUFFER];
// Finished buffers; the product's callback counts them.
extern uint32_t m_adc_evt_counter;

// saadc_init, saadc_sampling_event_init and saadc_sampling_event_enable; every error is fatal.
void adc_configure(void);
void saadc_init(void);
void saadc_sampling_event_init(void);
void saadc_sampling_event_enable(void);

// Defined by the product: gets NRFX_SAADC_EVT_DONE with each full buffer and must hand it back
// with nrfx_saadc_buffer_convert(buffer, SAMPLES_IN_BUFFER) to keep the buffers alternating.
void saadc_callback(nrfx_saadc_evt_t const* p_event);
