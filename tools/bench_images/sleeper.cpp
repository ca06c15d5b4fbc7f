// Sleeps between the ticks of a 1 s timer, which toggles a pin.
#include "app_error.h"
#include "app_timer.h"
#include "nrf_gpio.h"
#include "nrf_pwr_mgmt.h"

APP_TIMER_DEF(m_tick);

static void tick(void* p_context) {
  (void)p_context;
  nrf_gpio_pin_toggle(17);
}

extern "C" void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(0xDEADBEEF, line_num, p_file_name);
}

int main(void) {
  nrf_gpio_cfg_output(17);
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(app_timer_create(&m_tick, APP_TIMER_MODE_REPEATED, tick));
  APP_ERROR_CHECK(app_timer_start(m_tick, APP_TIMER_TICKS(1000), NULL));
  APP_ERROR_CHECK(nrf_pwr_mgmt_init());
  for (;;) {
    nrf_pwr_mgmt_run();
  }
}
