// The click window's machine and its two periods, and the hold counter's tick.
#include "devio/click_periods.h"

#include <stdio.h>

#include "app_error.h"
#include "app_util.h"
#include "devio/button.h"

int click_count;
bool push_state;
bool buttonTimeout;
uint32_t press_time;

// Not APP_TIMER_DEF: the product starts and stops this timer, so it needs external linkage.
static app_timer_t m_PowerOff_timer_id_data;
const app_timer_id_t m_PowerOff_timer_id = &m_PowerOff_timer_id_data;

// The periods' timers, in the order of click_periods.
static app_timer_t m_period_timer_data[2];

static void period_start(uint32_t period) {
  // The fields are read up front: after the stores through them the table would be read again.
  click_period_t const* p_period = &click_periods[period];
  char const* text = p_period->start_text;
  volatile int* p_requests = p_period->p_requests;
  volatile bool* p_running = p_period->p_running;
  if (p_requests != NULL) {
    *p_requests += 1;
  }
  *p_running = true;
  if (text != NULL) {
    puts(text);
  }
  // The timer may still run for a period whose flag the product cleared early (lavique's
  // magnet); a start alone would keep its old expiry and end this period short of its 10 s.
  ret_code_t err_code = app_timer_stop(&m_period_timer_data[period]);
  APP_ERROR_CHECK(err_code);
  err_code = app_timer_start(&m_period_timer_data[period], CLICK_PERIOD_TICKS, NULL);
  APP_ERROR_CHECK(err_code);
}

// The period ends, by a push (its stop-push text first) or by its timer (its timeout text
// first, if any). One body for both: the two timers' handlers and the push call it.
static void period_end(uint32_t period, bool by_push) {
  click_period_t const* p_period = &click_periods[period];
  char const* reason = by_push ? p_period->stop_push_text : p_period->timeout_text;
  if (reason != NULL) {
    puts(reason);
  }
  ret_code_t err_code = app_timer_stop(&m_period_timer_data[period]);
  APP_ERROR_CHECK(err_code);
  *p_period->p_running = false;
  puts(p_period->stop_text);
}

// A period's timer expires once per start: the period ends.
static void Period0_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  period_end(0, false);
}

static void Period1_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  period_end(1, false);
}

void click_timers_init(void) {
  static const app_timer_id_t period_timers[2] = {&m_period_timer_data[0], &m_period_timer_data[1]};
  static const struct {
    app_timer_id_t const* p_id;
    app_timer_timeout_handler_t handler;
  } timers[] = {
      {&m_PowerOff_timer_id, PowerOff_timer_handler},
      {&m_ClickCount_timer_id, ClickCount_timer_handler},
      {&period_timers[0], Period0_timer_handler},
      {&period_timers[1], Period1_timer_handler},
  };
  ret_code_t err_code = app_timer_init();
  APP_ERROR_CHECK(err_code);
  for (uint32_t i = 0; i < ARRAY_SIZE(timers); i++) {
    err_code = app_timer_create(timers[i].p_id, APP_TIMER_MODE_REPEATED, timers[i].handler);
    APP_ERROR_CHECK(err_code);
  }
}

bool click_push(void) {
  push_state = true;
  for (uint32_t period = 0; period < 2; period++) {
    if (*click_periods[period].p_running) {
      click_count = 0;
      period_end(period, true);
      return false;
    }
  }
  if (click_count == 0) {
    // A window that lapsed without a click leaves its timer running; started afresh, this
    // window too lasts its 400 ms from the push, wherever that timer was.
    buttonTimeout = false;
    ClickCount_timers_stop();
    ClickCount_timers_start();
  }
  click_count += 1;
  return true;
}

void click_release(void) {
  push_state = false;
  if (click_count == 2 && !buttonTimeout) {
    ClickCount_timers_stop();
    click_count = 0;
    period_start(1);
    printf("Double Click\n");
  }
}

// Each expiry closes the click window; one counted push with the button up by then is a single
// click. A window that ends otherwise leaves the timer running on, every 400 ms, until the
// next window's push starts it again.
void ClickCount_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  buttonTimeout = true;
  if ((click_count == 1) && !push_state) {
    printf("One Click\n");
    period_start(0);
    ClickCount_timers_stop();
  }
  click_count = 0;
}

void PowerOff_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  press_time += 1;
  printf("COUNT : %d\n", (int)press_time);
  if (press_time > 2) {
    printf("Power Off!\n");
  }
}
