// The 400 ms click window of the images that tell single from double clicks.
#include "app_error.h"
#include "devio/button.h"

// Not APP_TIMER_DEF: click_timers_init creates this timer, so it needs external linkage.
static app_timer_t m_ClickCount_timer_id_data;
const app_timer_id_t m_ClickCount_timer_id = &m_ClickCount_timer_id_data;

void ClickCount_timers_start(void) {
  ret_code_t err_code = app_timer_start(m_ClickCount_timer_id, CLICK_WINDOW_TICKS, NULL);
  APP_ERROR_CHECK(err_code);
}

void ClickCount_timers_stop(void) {
  ret_code_t err_code = app_timer_stop(m_ClickCount_timer_id);
  APP_ERROR_CHECK(err_code);
}
