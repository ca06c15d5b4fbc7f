// The click machine of the images that tell single from double clicks (lavique, pellora,
// pellora-dk): a single click starts the first of two 10 s periods, a double click the second,
// and a push while one runs ends it; beside it the hold counter's tick. The product describes
// its two periods (click_periods) and calls click_push and click_release from its button
// handler, around whatever it does of its own (lavique's magnet gate, pellora's hold counter).
//
// Everything here runs in the RTC1 interrupt, apart from click_timers_init at start-up.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "app_timer.h"

#define CLICK_PERIOD_TICKS APP_TIMER_TICKS(10000)  // 163840 ticks
#define HOLD_TICK_TICKS APP_TIMER_TICKS(1000)      // 16384 ticks

// Texts are whole lines, given without their line end: puts adds it.
typedef struct {
  char const* start_text;      // printed right before the period's timer starts, or NULL
  char const* timeout_text;    // printed when the period runs out, before it ends, or NULL
  char const* stop_push_text;  // printed at a push that ends the period
  char const* stop_text;       // printed when the period ends, by its timer or by a push
  volatile bool* p_running;    // the product's flag: set at the click, cleared at the end
  volatile int* p_requests;    // counted up at every start for the product's main loop, or NULL
} click_period_t;

// The product's: [0] started by a single click, [1] by a double click. A push while either
// runs ends it, the first one tested first.
extern const click_period_t click_periods[2];

// Click state: counted pushes since the window opened, the button down, and the window's timer
// has expired since the last push that opened one (cleared by the next such push).
extern int click_count;
extern bool push_state;
extern bool buttonTimeout;

// The hold counter: seconds the button has been held, counted by PowerOff_timer_handler while
// the product runs m_PowerOff_timer_id (every HOLD_TICK_TICKS); the product clears it.
extern uint32_t press_time;
extern const app_timer_id_t m_PowerOff_timer_id;

// app_timer_init, then the repeated timers m_PowerOff_timer_id, m_ClickCount_timer_id and the
// two periods', in this order; fatal on error. The product's timers_init.
void click_timers_init(void);
// A push: ends a running period (a stop push), or else is counted and opens the click window
// when none is open; the window lasts 400 ms from this push. True for a counted push.
bool click_push(void);
// A release: the second one inside the window is a double click.
void click_release(void);

// One second of a hold: counts it, prints "COUNT : %d\n", and "Power Off!\n" from the third
// second on. Nothing is switched off.
void PowerOff_timer_handler(void* p_context);
