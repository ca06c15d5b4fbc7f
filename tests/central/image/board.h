// The GATT test image's board: one LED, active low.
#pragma once

#define LEDS_NUMBER 1
#define LEDS_ACTIVE_STATE 0
#define LEDS_LIST {17}
#define BUTTON_1 13
