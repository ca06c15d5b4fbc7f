// The security test images' board: four LEDs, active low (the first the pairing LED), and the
// button.
#pragma once

#define LEDS_NUMBER 4
#define LEDS_ACTIVE_STATE 0
#define LED_1 17
#define LED_2 18
#define LED_3 19
#define LED_4 20
#define LEDS_LIST {LED_1, LED_2, LED_3, LED_4}
#define BUTTON_1 13
