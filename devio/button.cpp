// The button's registration with the button library and the press-duration helpers.
#include "devio/button.h"

#include "app_button.h"
#include "app_error.h"
#include "devio/devio_config.h"

#ifndef BUTTON_1
#error "board.h or image_config.h: BUTTON_1 missing"
#endif

uint32_t pressed_time;
uint32_t released_time;
uint32_t pressed_duration;

void app_buttons_init(void) {
  // The library keeps the table, so it must outlive this call.
  static const app_button_cfg_t app_buttons[] = {
      {BUTTON_1, APP_BUTTON_ACTIVE_LOW, NRF_GPIO_PIN_PULLUP, app_button_event_handler},
  };
  ret_code_t err_code = app_button_init(app_buttons, ARRAY_SIZE(app_buttons), BUTTON_DETECTION_DELAY);
  APP_ERROR_CHECK(err_code);
}

uint32_t app_button_duration(void) {
  pressed_duration = (released_time - pressed_time) << 1;
  return pressed_duration;
}

void app_button_init_time_variable(void) { pressed_duration = 0; }
