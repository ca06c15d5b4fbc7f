// The gesture generator of the images whose gestures need no press duration.
#include "devio/button.h"

void app_button_event_generator(void) { app_button_init_time_variable(); }
