// The corvane signal unit board.
//
// A row of five signal LEDs, from left to right on P0.22, 23, 24, 20 and 18, lit when high; the
// pairing LED (17) and the button LED (19), lit when low. The board support's LED list names the
// row but, with LEDS_ACTIVE_STATE 0, its "off" drives a pin high and so lights a signal LED.
#pragma once

#include "nrf_gpio.h"

#define LEDS_NUMBER 4

#define LED_START 17
#define LED_1 17
#define LED_2 18
#define LED_3 19
#define LED_4 20
#define LED_STOP 20

#define LEDS_ACTIVE_STATE 0

#define APP_LED_2 LED_2

#define BAT_LED_1 22
#define BAT_LED_2 23
#define BAT_LED_3 24
#define BAT_LED_4 LED_4
#define BAT_LED_5 APP_LED_2

// Only the first LEDS_NUMBER entries are the board support's: BAT_LED_5 is driven by the
// application alone.
#define LEDS_LIST {BAT_LED_1, BAT_LED_2, BAT_LED_3, BAT_LED_4, BAT_LED_5}
// The halves of the row that the sweeps walk, from the centre outwards.
#define LEDS_LIST2 {BAT_LED_3, BAT_LED_2, BAT_LED_1}
#define LEDS_LIST3 {BAT_LED_3, BAT_LED_4, BAT_LED_5}

#define BUTTONS_NUMBER 1
#define BUTTON_1 13
#define BUTTON_PULL NRF_GPIO_PIN_PULLUP
#define BUTTONS_ACTIVE_STATE 0

// Charging-state input: low while the charger runs (and when left open, by its pull-down).
#define bat_state 12

#define BUZZER_PIN 11

#define RX_PIN_NUMBER 8
#define TX_PIN_NUMBER 6
#define CTS_PIN_NUMBER 7
#define RTS_PIN_NUMBER 5
