// The button library: debounced push and release reports for buttons on GPIO pins.
//
// Defined behaviour:
//  - app_button_init(table, count, delay) configures each pin as an input with the table's pull
//    and creates the library's detection timer with the application timer (app_timer_init must
//    have run; the timer's error is returned). The table is kept, not copied: it must stay valid
//    (static) for as long as the library runs. Buttons stay disabled until app_button_enable.
//  - Level detection uses each pin's sense setting (GPIOTE PORT event, IRQ priority 6), armed
//    for the level opposite to the present one. Each detected change restarts the detection
//    timer; when `detection_delay` ticks pass without a further change, every button whose level
//    differs from its last reported state is reported: button_handler(pin, APP_BUTTON_PUSH or
//    APP_BUTTON_RELEASE), from the RTC1 interrupt (the application timer's context). A change
//    that reverts within the delay is not reported.
//  - app_button_enable takes each button's present level as its reported state (enabling never
//    reports by itself) and arms the detection; app_button_disable switches the detection off
//    and drops a change not yet reported. Both return NRF_ERROR_INVALID_STATE before
//    app_button_init.
//  - The sense settings stay armed in System OFF: a button change then wakes the chip, which
//    starts again from reset.
// Undefined: more than APP_BUTTON_MAX buttons; calling app_button_init twice.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "nrf_gpio.h"
#include "sdk_errors.h"

#define APP_BUTTON_PUSH 1
#define APP_BUTTON_RELEASE 0
#define APP_BUTTON_ACTIVE_HIGH 1
#define APP_BUTTON_ACTIVE_LOW 0
#define APP_BUTTON_MAX 8

typedef void (*app_button_handler_t)(uint8_t pin_no, uint8_t button_action);

typedef struct {
  uint8_t pin_no;
  uint8_t active_state;             // APP_BUTTON_ACTIVE_LOW: pressed = pin low
  nrf_gpio_pin_pull_t pull_cfg;
  app_button_handler_t button_handler;
} app_button_cfg_t;

#ifdef __cplusplus
extern "C" {
#endif

// `detection_delay` in application timer ticks (at least APP_TIMER_MIN_TIMEOUT_TICKS).
// NRF_ERROR_INVALID_PARAM for a NULL table, a count of 0 or above APP_BUTTON_MAX, a pin above
// 31 or a NULL handler.
ret_code_t app_button_init(app_button_cfg_t const* p_buttons, uint8_t button_count, uint32_t detection_delay);
ret_code_t app_button_enable(void);
ret_code_t app_button_disable(void);
// The debounced state of a button: true while its last reported action is a push.
bool app_button_is_pushed(uint8_t button_id);

#ifdef __cplusplus
}
#endif
