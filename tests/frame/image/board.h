// The frame test images' board: four LEDs, active low, and the one button.
#pragma once

#define LEDS_NUMBER 4
#define LEDS_ACTIVE_STATE 0
#define LEDS_LIST {17, 18, 19, 20}
#define BUTTON_1 13
