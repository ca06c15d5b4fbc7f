// The corvane board's two halves of the signal row, for the sweeps: list 2 is the left half
// {24, 23, 22} and list 3 the right half {24, 20, 18}, each from the centre outwards.
//
// The names follow the board support's, whose LEDs are active low; the signal LEDs light when
// high, so an `on` function darkens its LED and an `off` function lights it.
//
// Defined behaviour: led_idx 0 to 2 write their LED's pin and nothing else; 3 (an entry that
// names no LED) changes nothing; 4 and above fail the board support's assertion, which is fatal,
// and write nothing.
#pragma once

#include <stdint.h>

void bsp_board_led_on2(uint32_t led_idx);
void bsp_board_led_on3(uint32_t led_idx);
void bsp_board_led_off2(uint32_t led_idx);
void bsp_board_led_off3(uint32_t led_idx);
