// Board support over the image's board header. Compiled into each image, because the LED list
// is the board's.
#include "boards.h"

#include "nrf_assert.h"

namespace {

// A board header may list more LEDs than LEDS_NUMBER; only the first LEDS_NUMBER are the board's.
const uint8_t m_board_led_all[] = LEDS_LIST;
static_assert(sizeof(m_board_led_all) >= LEDS_NUMBER, "LEDS_LIST is shorter than LEDS_NUMBER");

uint32_t led_pin(uint32_t led_idx) { return m_board_led_all[led_idx]; }

void led_write(uint32_t led_idx, bool on) {
  nrf_gpio_pin_write(led_pin(led_idx), on ? (LEDS_ACTIVE_STATE ? 1 : 0) : (LEDS_ACTIVE_STATE ? 0 : 1));
}

}  // namespace

extern "C" {

void bsp_board_init(uint32_t init_flags) {
  if (init_flags & BSP_INIT_LEDS) {
    for (uint32_t i = 0; i < LEDS_NUMBER; ++i) {
      nrf_gpio_cfg_output(led_pin(i));
    }
    for (uint32_t i = 0; i < LEDS_NUMBER; ++i) {
      led_write(i, false);
    }
  }
}

void bsp_board_led_on(uint32_t led_idx) {
  ASSERT(led_idx < LEDS_NUMBER);
  led_write(led_idx, true);
}

void bsp_board_led_off(uint32_t led_idx) {
  ASSERT(led_idx < LEDS_NUMBER);
  led_write(led_idx, false);
}

void bsp_board_led_invert(uint32_t led_idx) {
  ASSERT(led_idx < LEDS_NUMBER);
  nrf_gpio_pin_toggle(led_pin(led_idx));
}

bool bsp_board_led_state_get(uint32_t led_idx) {
  ASSERT(led_idx < LEDS_NUMBER);
  return nrf_gpio_pin_out_read(led_pin(led_idx)) == (LEDS_ACTIVE_STATE ? 1u : 0u);
}

uint32_t bsp_board_led_idx_to_pin(uint32_t led_idx) {
  ASSERT(led_idx < LEDS_NUMBER);
  return led_pin(led_idx);
}

}  // extern "C"
