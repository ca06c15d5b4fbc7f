// A test image that drives the corvane board's LED lists directly: each call 1 ms after the
// last, ending with an index past the list.
#include <stdint.h>

#include "app_error.h"
#include "apps/corvane/board_led_lists.h"
#include "nrf_delay.h"
#include "nrf_gpio.h"

extern "C" void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(0xDEADBEEF, line_num, p_file_name);
}

int main(void) {
  static const uint8_t row[] = {22, 23, 24, 20, 18};
  for (uint8_t pin : row) {
    nrf_gpio_cfg_output(pin);
  }

  nrf_delay_ms(1);
  bsp_board_led_off2(0);
  nrf_delay_ms(1);
  bsp_board_led_off3(2);
  nrf_delay_ms(1);
  bsp_board_led_on3(2);
  nrf_delay_ms(1);
  bsp_board_led_off2(3);
  bsp_board_led_on3(3);
  nrf_delay_ms(1);
  bsp_board_led_on2(4);

  for (;;) {
    nrf_delay_ms(1000);
  }
}
