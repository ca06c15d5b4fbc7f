// corvane-lite, the reduced signal unit: three signal LEDs that blink together while a central
// is connected, five blocking sweeps to either side on the app's command, a beep on every push
// and a long press that ends the link; the button works only while connected. The main loop
// sends "TEST" to the app on every pass.
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "app_button.h"
#include "app_error.h"
#include "app_pwm.h"
#include "app_timer.h"
#include "app_util.h"
#include "apps/corvane/signal_unit.h"
#include "ble_nus.h"
#include "board.h"
#include "devio/button.h"
#include "devio/buzzer.h"
#include "frame/frame.h"
#include "nrf_delay.h"
#include "nrf_gpio.h"
#include "nrf_log.h"

#define SWEEP_CYCLES 5
#define SWEEP_STEP_MS 500
#define SWEEP_DARK_MS 300

#define LONG_PRESS_MIN_MS 3000
#define LONG_PRESS_MAX_MS 9999999


static void signal_leds_clear(void) {
  nrf_gpio_pin_clear(BAT_LED_1);
  nrf_gpio_pin_clear(BAT_LED_2);
  nrf_gpio_pin_clear(BAT_LED_3);
}

void gpio_init(void) {
  static const uint8_t outputs[] = {LED_1, LED_2, LED_3, LED_4, BAT_LED_1, BAT_LED_2, BAT_LED_3};
  for (uint32_t i = 0; i < ARRAY_SIZE(outputs); i++) {
    nrf_gpio_cfg_output(outputs[i]);
    nrf_gpio_pin_set(outputs[i]);
  }
  nrf_gpio_cfg_input(BUTTON_1, BUTTON_PULL);
}

// Every corvane-lite tone: 300 ms at the period pwm_init set, then the PWM running silent again.
static void do_play_buzzer(void) {
  pwm_play_buzzer_duration(300);
  app_pwm_enable(&PWM1);
}

void CenterLED_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  nrf_gpio_pin_toggle(BAT_LED_1);
  nrf_gpio_pin_toggle(BAT_LED_2);
  nrf_gpio_pin_toggle(BAT_LED_3);
}

void timers_init(void) {
  ret_code_t err_code = app_timer_init();
  APP_ERROR_CHECK(err_code);
  signal_unit_timers_create();
}

void All_Start(void) {
  CenterLED_timers_start();
  ret_code_t err_code = app_button_enable();
  APP_ERROR_CHECK(err_code);
}

void All_Stop(void) {
  ret_code_t err_code = app_button_disable();
  APP_ERROR_CHECK(err_code);
  // A press still held is never reported as released now: its LED would stay lit through the
  // whole disconnected time, and a release after the next connection would end that link for
  // a press that began on this one.
  nrf_gpio_pin_set(LED_3);
  pressed_cnt = false;

  CenterLED_timers_stop();
  signal_leds_clear();
}

// Five cycles of lighting the three LEDs one after the other, then all dark. Blocks the caller
// (the SoftDevice event interrupt) for the whole 9 s.
static void sweep(uint32_t first, uint32_t second, uint32_t third, char const* log_text, char const* uart_text) {
  for (int cycle = 0; cycle < SWEEP_CYCLES; cycle++) {
    NRF_LOG_INFO("%s", log_text);
    printf("%s", uart_text);
    nrf_gpio_pin_set(first);
    nrf_delay_ms(SWEEP_STEP_MS);
    nrf_gpio_pin_set(second);
    nrf_delay_ms(SWEEP_STEP_MS);
    nrf_gpio_pin_set(third);
    nrf_delay_ms(SWEEP_STEP_MS);
    signal_leds_clear();
    nrf_delay_ms(SWEEP_DARK_MS);
  }
}

void signal_unit_command(char const* text) {
  if (strcmp(text, "1") == 0) {
    NRF_LOG_INFO("Received LED ON!");
    CenterLED_timers_start();
    printf("Center_Led ON\n");
  } else if (strcmp(text, "0") == 0) {
    NRF_LOG_INFO("Received LED OFF!");
    signal_leds_clear();
    CenterLED_timers_stop();
    printf("Center_Led OFF\n");
  } else if (strcmp(text, "2") == 0) {
    signal_leds_clear();
    sweep(BAT_LED_1, BAT_LED_2, BAT_LED_3, "Left LED Moving", "Left MOVE!\n");
  } else if (strcmp(text, "3") == 0) {
    signal_leds_clear();
    sweep(BAT_LED_3, BAT_LED_2, BAT_LED_1, "Right LED Moving", "Right MOVE!\n");
  }
}

void app_button_event_generator(void) {
  if ((pressed_duration >= LONG_PRESS_MIN_MS) && (pressed_duration <= LONG_PRESS_MAX_MS)) {
    NRF_LOG_INFO("Button pressed for 3sec...");
    printf("Long button\n");
    do_play_buzzer();
    signal_unit_disconnect_gesture();
  }
  app_button_init_time_variable();
}

// The long press beeps before its check for a link.
void signal_unit_button_tone(void) {}

void signal_unit_push(void) {
  nrf_gpio_pin_clear(LED_3);
  // Stamped after the beep: the measured press leaves out its 300 ms.
  do_play_buzzer();
  press_stamp_push();
}

void signal_unit_release(void) {}

void devices_init(void) { pwm_init(); }

void closing_steps(void) { All_Stop(); }

void main_loop_pass(void) {
  uint8_t buffer[] = "TEST";
  uint16_t length = sizeof(buffer);

  idle_state_handle();
  // Sent with its terminating zero; whatever becomes of it is of no concern.
  (void)nus_send(buffer, &length);
  idle_state_handle();
}
