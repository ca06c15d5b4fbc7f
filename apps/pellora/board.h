// The pellora board.
#pragma once

#include "nrf_gpio.h"

#define LEDS_NUMBER 4
#define LED_1 17
#define LED_2 18
#define LED_3 19
#define LED_4 20
#define LEDS_ACTIVE_STATE 0
#define LEDS_LIST {LED_1, LED_2, LED_3, LED_4}

#define BUTTONS_NUMBER 1
#define BUTTON_1 13
#define BUTTON_PULL NRF_GPIO_PIN_PULLUP
#define BUTTONS_ACTIVE_STATE 0

#define A_LED 23
#define B_LED 22

#define RX_PIN_NUMBER 8
#define TX_PIN_NUMBER 6
#define CTS_PIN_NUMBER 7
#define RTS_PIN_NUMBER 5
