// TIMER driver (nrfx) for TIMER0 to TIMER4.
//
// Defined behaviour:
//  - nrfx_timer_init configures an instance (prescaler, bit width, mode, interrupt priority)
//    and leaves it stopped with every compare interrupt off; NRF_ERROR_INVALID_STATE if the
//    instance is already initialised or taken by another library (TIMER1 by the PWM library,
//    TIMER0 by the SoftDevice).
//  - In timer mode the counter runs at 16 MHz / 2^prescaler from nrfx_timer_enable until
//    nrfx_timer_disable and wraps at its bit width. A COMPAREn event occurs each time the
//    counter reaches CC[n]; a COMPAREn_CLEAR short restarts the counter from 0 at that moment,
//    so the events repeat every CC[n] ticks; a COMPAREn_STOP short stops the timer. Each event
//    drives the PPI channels whose event end point is its address; with its interrupt enabled
//    it also calls the handler from the instance's interrupt.
//  - Compare values are masked to the bit width, as the hardware compares only those bits.
//  - nrfx_timer_ms_to_ticks / _us_to_ticks convert at the instance's prescaler; the result
//    must fit 32 bits (platform assertion).
// Undefined: counter mode (no count source is modelled); the calls other than init on an
// instance that is not initialised (they fail the platform's assertion).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nrf_timer.h"
#include "sdk_config.h"
#include "sdk_errors.h"

#ifndef NRFX_ERR_T_DEFINED
#define NRFX_ERR_T_DEFINED
typedef ret_code_t nrfx_err_t;
#endif

typedef struct {
  uint32_t base;             // address of the instance's register block
  uint8_t instance_id;
  uint8_t cc_channel_count;
} nrfx_timer_t;

#define NRFX_TIMER_INSTANCE(id)                                                        \
  {                                                                                    \
    (id) == 0 ? NRF_TIMER0_BASE : (id) == 1 ? NRF_TIMER1_BASE : (id) == 2 ? NRF_TIMER2_BASE \
    : (id) == 3 ? NRF_TIMER3_BASE : NRF_TIMER4_BASE,                                   \
    (uint8_t)(id), (uint8_t)((id) >= 3 ? 6 : 4)                                        \
  }

typedef struct {
  nrf_timer_frequency_t frequency;
  nrf_timer_mode_t mode;
  nrf_timer_bit_width_t bit_width;
  uint8_t interrupt_priority;
  void* p_context;
} nrfx_timer_config_t;

#define NRFX_TIMER_DEFAULT_CONFIG                                            \
  {                                                                          \
    (nrf_timer_frequency_t)TIMER_DEFAULT_CONFIG_FREQUENCY,                   \
    (nrf_timer_mode_t)TIMER_DEFAULT_CONFIG_MODE,                             \
    (nrf_timer_bit_width_t)TIMER_DEFAULT_CONFIG_BIT_WIDTH,                   \
    TIMER_DEFAULT_CONFIG_IRQ_PRIORITY, NULL                                  \
  }

typedef void (*nrfx_timer_event_handler_t)(nrf_timer_event_t event_type, void* p_context);

#ifdef __cplusplus
extern "C" {
#endif

// NRF_ERROR_INVALID_PARAM for a NULL configuration or handler.
nrfx_err_t nrfx_timer_init(nrfx_timer_t const* p_instance, nrfx_timer_config_t const* p_config,
                           nrfx_timer_event_handler_t timer_event_handler);
void nrfx_timer_uninit(nrfx_timer_t const* p_instance);
void nrfx_timer_enable(nrfx_timer_t const* p_instance);
void nrfx_timer_disable(nrfx_timer_t const* p_instance);
bool nrfx_timer_is_enabled(nrfx_timer_t const* p_instance);
void nrfx_timer_clear(nrfx_timer_t const* p_instance);
// Copies the counter into CC[channel] and returns it.
uint32_t nrfx_timer_capture(nrfx_timer_t const* p_instance, nrf_timer_cc_channel_t cc_channel);
void nrfx_timer_compare(nrfx_timer_t const* p_instance, nrf_timer_cc_channel_t cc_channel,
                        uint32_t cc_value, bool enable_int);
// Sets CC[channel], replaces the shorts of that channel with `timer_short_mask`, and switches
// its compare interrupt on or off.
void nrfx_timer_extended_compare(nrfx_timer_t const* p_instance, nrf_timer_cc_channel_t cc_channel,
                                 uint32_t cc_value, nrf_timer_short_mask_t timer_short_mask,
                                 bool enable_int);
void nrfx_timer_compare_int_enable(nrfx_timer_t const* p_instance, uint32_t channel);
void nrfx_timer_compare_int_disable(nrfx_timer_t const* p_instance, uint32_t channel);
uint32_t nrfx_timer_us_to_ticks(nrfx_timer_t const* p_instance, uint32_t time_us);
uint32_t nrfx_timer_ms_to_ticks(nrfx_timer_t const* p_instance, uint32_t time_ms);
uint32_t nrfx_timer_compare_event_address_get(nrfx_timer_t const* p_instance, uint32_t channel);
uint32_t nrfx_timer_task_address_get(nrfx_timer_t const* p_instance, nrf_timer_task_t timer_task);

#ifdef __cplusplus
}
#endif
