// The lavique-lite board: one button, the buzzer and four LEDs (active low), the first of them
// the pairing lamp. No transducer, UV-C LED or magnetic sensor.
#pragma once

#include "nrf_gpio.h"

#define LEDS_NUMBER 4
#define LED_1 17
#define LED_2 18
#define LED_3 19
#define LED_4 20
#define LEDS_ACTIVE_STATE 0
#define LEDS_LIST {LED_1, LED_2, LED_3, LED_4}

#define Pairing_LED LED_1

#define BUTTONS_NUMBER 1
#define BUTTON_1 13
#define BUTTON_PULL NRF_GPIO_PIN_PULLUP
#define BUTTONS_ACTIVE_STATE 0

#define BUZZER_PIN 25

#define RX_PIN_NUMBER 8
#define TX_PIN_NUMBER 6
#define CTS_PIN_NUMBER 7
#define RTS_PIN_NUMBER 5
