// The button's set-up, the press stamps and durations, and the click window.
//
// Press stamps are (app_timer_cnt_get() * 1000) >> 15 in unsigned 32-bit arithmetic, 2 ms
// units. A stamp wraps every 262.144 s of counter and drops to 0 at the counter's 1024 s wrap,
// so a difference of two stamps is right only for a span shorter than that with no drop in
// between; stamp_age measures on the RTC counter instead, and the press stamping below uses it
// for a press across a drop.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "app_timer.h"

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

// ---- press stamping (devio/button_stamps.cpp) ----
// A push was stamped and its release stamp is due.
extern bool pressed_cnt;

// The stamp of an RTC counter reading.
static inline uint32_t press_stamp(uint32_t ticks) { return (uint32_t)(ticks * 1000u) >> 15; }
// Stamp units from the counter reading from_ticks to to_ticks: the difference of their stamps
// where none dropped in between, and the same measure across a drop. Exact for spans shorter
// than the counter's 1024 s period.
uint32_t stamp_age(uint32_t from_ticks, uint32_t to_ticks);
// The push: stamps pressed_time, logs and prints "pressed_time: %d", and sets pressed_cnt.
void press_stamp_push(void);
// The release: when pressed_cnt is set, stamps released_time and logs and prints
// "released_time: %d"; clears pressed_cnt. Returns the length of the press it ended in
// milliseconds (even), taken as the stamp_age of the two counter readings, so that a press
// across a drop of the stamps is neither lost nor taken for a longer one; 0 when it ended none.
uint32_t press_stamp_release(void);

// The click window (devio/click_window.cpp): the product's timers_init creates
// m_ClickCount_timer_id (repeated, with ClickCount_timer_handler). The start keeps a running
// window's schedule; both are fatal on error.
extern const app_timer_id_t m_ClickCount_timer_id;
void ClickCount_timers_start(void);
void ClickCount_timers_stop(void);

// Defined by the product; the click window's handler by devio/click_periods.cpp where an image
// links it.
void app_button_event_handler(uint8_t pin_no, uint8_t button_action);
void ClickCount_timer_handler(void* p_context);
