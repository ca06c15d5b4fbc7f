// The corvane-lite board: three signal LEDs on P0.22, 23 and 24, lit when high; the pairing
// LED (17) and the button LED (19), lit when low; 18 and 20 are outputs without further use.
#pragma once

#include "nrf_gpio.h"

#define LEDS_NUMBER 4

#define LED_1 17
#define LED_2 18
#define LED_3 19
#define LED_4 20

#define LEDS_ACTIVE_STATE 0
#define LEDS_LIST {LED_1, LED_2, LED_3, LED_4}

#define BAT_LED_1 22
#define BAT_LED_2 23
#define BAT_LED_3 24

#define BUTTONS_NUMBER 1
#define BUTTON_1 13
#define BUTTON_PULL NRF_GPIO_PIN_PULLUP
#define BUTTONS_ACTIVE_STATE 0

#define BUZZER_PIN 11

#define RX_PIN_NUMBER 8
#define TX_PIN_NUMBER 6
#define CTS_PIN_NUMBER 7
#define RTS_PIN_NUMBER 5
