// The gesture generator of the images whose gestures need no press duration, and the step that
// ends each of their button events.
#include "devio/button.h"

void app_button_event_generator(void) { app_button_init_time_variable(); }

void app_button_duration_step(void) {
  if (app_button_duration() != 0) {
    app_button_event_generator();
  }
  app_button_init_time_variable();
}
