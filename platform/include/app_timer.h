// Application timers on RTC1 (16384 Hz, 24-bit counter), handlers run in the RTC1 interrupt
// (priority 6).
//
// Defined behaviour:
//  - app_timer_start on a running timer returns NRF_SUCCESS and changes nothing (the timer keeps
//    its schedule); app_timer_stop on a stopped timer returns NRF_SUCCESS.
//  - Start and stop requests go through an operation queue of 10 entries that the RTC1 interrupt
//    works off; a request that finds it full returns NRF_ERROR_NO_MEM. From a context that RTC1
//    preempts the queue is worked off before the call returns.
//  - A repeated timer's expiries stay on its original schedule: an expiry that a blocked RTC1
//    interrupt delays is made up as soon as the interrupt runs.
//  - Timeouts below 5 ticks return NRF_ERROR_INVALID_PARAM; a timer never created returns
//    NRF_ERROR_INVALID_STATE.
// Undefined: creating a timer again while it runs.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "app_util.h"
#include "sdk_config.h"
#include "sdk_errors.h"

#define APP_TIMER_CLOCK_FREQ 32768
#define APP_TIMER_MIN_TIMEOUT_TICKS 5
#define APP_TIMER_MAX_CNT_VAL 0x00FFFFFF

#define APP_TIMER_TICKS(MS) \
  ((uint32_t)ROUNDED_DIV((MS) * (uint64_t)APP_TIMER_CLOCK_FREQ, 1000 * (APP_TIMER_CONFIG_RTC_FREQUENCY + 1)))

typedef void (*app_timer_timeout_handler_t)(void* p_context);

typedef enum {
  APP_TIMER_MODE_SINGLE_SHOT,
  APP_TIMER_MODE_REPEATED,
} app_timer_mode_t;

// A timer's storage, owned by the caller (static). Its contents belong to the library.
typedef struct {
  uint64_t end_tick;
  uint32_t period;
  uint32_t seq;
  app_timer_timeout_handler_t handler;
  void* p_context;
  uint8_t mode;
  uint8_t active;
  uint8_t created;
} app_timer_t;

typedef app_timer_t* app_timer_id_t;

#define APP_TIMER_DEF(timer_id)                                  \
  static app_timer_t CONCAT_2(timer_id, _data) = {0, 0, 0, 0, 0, 0, 0, 0}; \
  static const app_timer_id_t timer_id = &CONCAT_2(timer_id, _data)

#ifdef __cplusplus
extern "C" {
#endif

ret_code_t app_timer_init(void);
ret_code_t app_timer_create(app_timer_id_t const* p_timer_id, app_timer_mode_t mode,
                            app_timer_timeout_handler_t timeout_handler);
ret_code_t app_timer_start(app_timer_id_t timer_id, uint32_t timeout_ticks, void* p_context);
ret_code_t app_timer_stop(app_timer_id_t timer_id);
ret_code_t app_timer_stop_all(void);
// The RTC1 counter: 24 bits at 16384 Hz, counting from app_timer_init.
uint32_t app_timer_cnt_get(void);
uint32_t app_timer_cnt_diff_compute(uint32_t ticks_to, uint32_t ticks_from);

#ifdef __cplusplus
}
#endif
