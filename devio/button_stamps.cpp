// The press stamping of the button handlers that time their presses, and the stamps' age on
// the RTC counter.
#include <stdio.h>

#include "app_timer.h"
#include "devio/button.h"
#include "nrf_log.h"

bool pressed_cnt;

// The RTC counter at the last push stamp.
static uint32_t m_push_ticks;

// With from's stamp split as A * 2^15 + r (r is exact in the 32-bit product, 2^15 dividing
// 2^32), the later stamp is A + (r + 1000 * elapsed) >> 15; elapsed is split at 2^15 so that
// every product fits in 32 bits. No drop of the stamp enters, so the result is the stamps'
// difference as if neither the product nor the counter wrapped.
uint32_t stamp_age(uint32_t from_ticks, uint32_t to_ticks) {
  uint32_t elapsed = app_timer_cnt_diff_compute(to_ticks, from_ticks);
  uint32_t r = (from_ticks * 1000u) & 0x7FFFu;
  return (elapsed >> 15) * 1000u + ((((elapsed & 0x7FFFu) * 1000u) + r) >> 15);
}

void press_stamp_push(void) {
  m_push_ticks = app_timer_cnt_get();
  pressed_time = press_stamp(m_push_ticks);
  NRF_LOG_INFO("pressed_time: %d", (int)pressed_time);
  printf("pressed_time: %d\n", (int)pressed_time);
  pressed_cnt = true;
}

uint32_t press_stamp_release(void) {
  uint32_t ms = 0;
  if (pressed_cnt) {
    uint32_t ticks = app_timer_cnt_get();
    released_time = press_stamp(ticks);
    NRF_LOG_INFO("released_time: %d", (int)released_time);
    printf("released_time: %d\n", (int)released_time);
    ms = stamp_age(m_push_ticks, ticks) << 1;
  }
  pressed_cnt = false;
  return ms;
}
