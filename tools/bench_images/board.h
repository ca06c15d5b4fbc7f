#pragma once

#define LEDS_NUMBER 1
#define LEDS_ACTIVE_STATE 0
#define LEDS_LIST {17}
