// The device services' test board: the button on P0.13, two LEDs.
#pragma once

#define LEDS_NUMBER 2
#define LEDS_ACTIVE_STATE 0
#define LEDS_LIST {17, 18}
#define BUTTON_1 13
