// Board support: the board's LEDs as listed by its board header (LEDS_NUMBER, LEDS_LIST,
// LEDS_ACTIVE_STATE), which each image provides as "board.h".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "board.h"
#include "nrf_gpio.h"

#define BSP_INIT_NONE 0
#define BSP_INIT_LEDS (1 << 0)
#define BSP_INIT_BUTTONS (1 << 1)

#ifdef __cplusplus
extern "C" {
#endif

// With BSP_INIT_LEDS: each LED of LEDS_LIST becomes an output, in list order, and is switched
// off (the level opposite to LEDS_ACTIVE_STATE).
void bsp_board_init(uint32_t init_flags);
void bsp_board_led_on(uint32_t led_idx);
void bsp_board_led_off(uint32_t led_idx);
void bsp_board_led_invert(uint32_t led_idx);
bool bsp_board_led_state_get(uint32_t led_idx);
uint32_t bsp_board_led_idx_to_pin(uint32_t led_idx);

#ifdef __cplusplus
}
#endif
