// The advertising callback with the pairing-LED blinker: while the device advertises, the LED
// on P0.17 toggles once a second. The product's connection hook stops the blinker and keeps the
// LED lit; the product's timers_init creates m_PairLED_timerid with PairLED_timer_handler.
#include <stdio.h>

#include "app_error.h"
#include "app_timer.h"
#include "ble_advertising.h"
#include "frame/frame.h"
#include "frame/frame_internal.h"
#include "nrf_gpio.h"

#define PAIR_LED_PIN 17

static app_timer_t m_PairLED_timerid_data;
const app_timer_id_t m_PairLED_timerid = &m_PairLED_timerid_data;

void PairLED_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  nrf_gpio_pin_toggle(PAIR_LED_PIN);
}

// Also called while the blinker already runs (every restart of advertising): the timer keeps
// its phase and only the message repeats.
void PairLED_timers_start(void) {
  ret_code_t err_code = app_timer_start(m_PairLED_timerid, 16384, NULL);
  APP_ERROR_CHECK(err_code);
  printf("Scanning Start\n");
}

void PairLED_timers_stop(void) {
  ret_code_t err_code = app_timer_stop(m_PairLED_timerid);
  APP_ERROR_CHECK(err_code);
}

void on_adv_evt(ble_adv_evt_t ble_adv_evt) {
  switch (ble_adv_evt) {
    case BLE_ADV_EVT_IDLE:
      sleep_mode_enter();
      break;
    case BLE_ADV_EVT_FAST:
      PairLED_timers_start();
      break;
    default:
      break;
  }
}
