// The press stamping's state and the stamps' age on the RTC counter; the push and release
// stamping themselves are inline in devio/button.h.
#include "app_timer.h"
#include "devio/button.h"

bool pressed_cnt;
uint32_t press_push_ticks;

// With from's stamp split as A * 2^15 + r (r is exact in the 32-bit product, 2^15 dividing
// 2^32), the later stamp is A + (r + 1000 * elapsed) >> 15; elapsed is split at 2^15 so that
// every product fits in 32 bits. No drop of the stamp enters, so the result is the stamps'
// difference as if neither the product nor the counter wrapped.
uint32_t stamp_age(uint32_t from_ticks, uint32_t to_ticks) {
  uint32_t elapsed = app_timer_cnt_diff_compute(to_ticks, from_ticks);
  uint32_t r = (from_ticks * 1000u) & 0x7FFFu;
  return (elapsed >> 15) * 1000u + ((((elapsed & 0x7FFFu) * 1000u) + r) >> 15);
}
