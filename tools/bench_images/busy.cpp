// A main loop that never sleeps: it polls an input on every pass, while a 1 s timer toggles a
// pin.
#include "app_error.h"
#include "app_timer.h"
#include "nrf_gpio.h"

APP_TIMER_DEF(m_tick);
static volatile uint32_t m_level;

static void tick(void* p_context) {
  (void)p_context;
  nrf_gpio_pin_toggle(17);
}

extern "C" void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(0xDEADBEEF, line_num, p_file_name);
}

int main(void) {
  nrf_gpio_cfg_output(17);
  nrf_gpio_cfg_input(24, NRF_GPIO_PIN_NOPULL);
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(app_timer_create(&m_tick, APP_TIMER_MODE_REPEATED, tick));
  APP_ERROR_CHECK(app_timer_start(m_tick, APP_TIMER_TICKS(1000), NULL));
  for (;;) {
    m_level = nrf_gpio_pin_read(24);
  }
}
