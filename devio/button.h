// The button's set-up, the press stamps and durations, and the click window.
//
// Press stamps are (app_timer_cnt_get() * 1000) >> 15 in unsigned 32-bit arithmetic, 2 ms
// units. A stamp wraps every 262.144 s of counter and drops to 0 at the counter's 1024 s wrap,
// so a difference of two stamps is right only for a span shorter than that with no drop in
// between; stamp_age measures on the RTC counter instead, and the press stamping below uses it
// for a press across a drop.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "app_timer.h"
#include "nrf_log.h"

#define BUTTON_DETECTION_DELAY APP_TIMER_TICKS(50)  // 819 ticks
#define CLICK_WINDOW_TICKS APP_TIMER_TICKS(400)     // 6554 ticks

extern uint32_t pressed_time;      // stamp of the last push
extern uint32_t released_time;     // stamp of the last release that followed a stamped push
extern uint32_t pressed_duration;  // the last computed duration, ms

// Registers BUTTON_1 (active low, pull-up) with the product's app_button_event_handler and the
// 50 ms detection delay; fatal on error. Needs app_timer_init first.
void app_buttons_init(void);
// (released_time - pressed_time) << 1, wrapping modulo 2^32; also stored in pressed_duration.
uint32_t app_button_duration(void);
void app_button_init_time_variable(void);
// The step that ends every button event of the images without their own press gestures
// (devio/button_generator_stub.cpp): app_button_duration, app_button_event_generator when the
// duration is not 0, then app_button_init_time_variable.
void app_button_duration_step(void);
// The product's gesture generator, or devio/button_generator_stub.cpp.
void app_button_event_generator(void);

// ---- press stamping ----
// pressed_cnt, press_push_ticks and stamp_age are devio/button_stamps.cpp's. Push and release
// stamping are inline: an image calls each from one place, where it then costs no more than if
// written out there (the arm images are measured as partial links, which keep every function of
// a linked source).

// A push was stamped and its release stamp is due.
extern bool pressed_cnt;
// The RTC counter reading of the last push stamp.
extern uint32_t press_push_ticks;

// The stamp of an RTC counter reading.
static inline uint32_t press_stamp(uint32_t ticks) { return (uint32_t)(ticks * 1000u) >> 15; }
// Stamp units from the counter reading from_ticks to to_ticks: the difference of their stamps
// where none dropped in between, and the same measure across a drop. Exact for spans shorter
// than the counter's 1024 s period.
uint32_t stamp_age(uint32_t from_ticks, uint32_t to_ticks);

// The push: stamps pressed_time and press_push_ticks, logs and prints "pressed_time: %d", and
// sets pressed_cnt.
static inline void press_stamp_push(void) {
  press_push_ticks = app_timer_cnt_get();
  pressed_time = press_stamp(press_push_ticks);
  NRF_LOG_INFO("pressed_time: %d", (int)pressed_time);
  printf("pressed_time: %d\n", (int)pressed_time);
  pressed_cnt = true;
}

// The release: when pressed_cnt is set, stamps released_time, logs and prints
// "released_time: %d", puts the counter reading it stamped in *p_release_ticks unless that is
// NULL, and returns true, having ended a stamped press. Clears pressed_cnt.
static inline bool press_stamp_release(uint32_t* p_release_ticks) {
  bool ended = pressed_cnt;
  if (ended) {
    uint32_t ticks = app_timer_cnt_get();
    released_time = press_stamp(ticks);
    NRF_LOG_INFO("released_time: %d", (int)released_time);
    printf("released_time: %d\n", (int)released_time);
    if (p_release_ticks != NULL) {
      *p_release_ticks = ticks;
    }
  }
  pressed_cnt = false;
  return ended;
}

// The length in milliseconds (even) of the press from the last push stamp to the release
// stamped at release_ticks: the stamp_age of the two counter readings, so that a press across a
// drop of the stamps is neither lost nor taken for a longer one.
static inline uint32_t press_length_ms(uint32_t release_ticks) {
  return stamp_age(press_push_ticks, release_ticks) << 1;
}

// The click window (devio/click_window.cpp): click_timers_init (devio/click_periods.cpp), or
// the timers_init of an image without the click machine, creates m_ClickCount_timer_id
// (repeated, with ClickCount_timer_handler). The start keeps a running window's schedule; both
// are fatal on error.
extern const app_timer_id_t m_ClickCount_timer_id;
void ClickCount_timers_start(void);
void ClickCount_timers_stop(void);

// Defined by the product; the click window's handler by devio/click_periods.cpp where an image
// links it.
void app_button_event_handler(uint8_t pin_no, uint8_t button_action);
void ClickCount_timer_handler(void* p_context);
