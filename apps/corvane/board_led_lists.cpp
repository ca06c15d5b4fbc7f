// The corvane board's LED lists of the left and right half of the signal row.
#include "apps/corvane/board_led_lists.h"

#include "app_util.h"
#include "board.h"
#include "nrf_assert.h"
#include "nrf_gpio.h"

// Indexed like the board support's list (0 to LEDS_NUMBER - 1); the last index names no LED.
static const uint8_t m_board_led_list2[] = LEDS_LIST2;
static const uint8_t m_board_led_list3[] = LEDS_LIST3;
static_assert(ARRAY_SIZE(m_board_led_list2) < LEDS_NUMBER, "LEDS_LIST2 fills the board's list");
static_assert(ARRAY_SIZE(m_board_led_list3) < LEDS_NUMBER, "LEDS_LIST3 fills the board's list");

static void list_write(const uint8_t* p_list, uint32_t list_len, uint32_t led_idx, uint32_t value) {
  ASSERT(led_idx < LEDS_NUMBER);
  if (led_idx < list_len) {
    nrf_gpio_pin_write(p_list[led_idx], value);
  }
}

void bsp_board_led_on2(uint32_t led_idx) {
  list_write(m_board_led_list2, ARRAY_SIZE(m_board_led_list2), led_idx, 0);
}

void bsp_board_led_on3(uint32_t led_idx) {
  list_write(m_board_led_list3, ARRAY_SIZE(m_board_led_list3), led_idx, 0);
}

void bsp_board_led_off2(uint32_t led_idx) {
  list_write(m_board_led_list2, ARRAY_SIZE(m_board_led_list2), led_idx, 1);
}

void bsp_board_led_off3(uint32_t led_idx) {
  list_write(m_board_led_list3, ARRAY_SIZE(m_board_led_list3), led_idx, 1);
}
