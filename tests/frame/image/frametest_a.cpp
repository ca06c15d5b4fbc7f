// Frame test image A: the pairing-LED blinker, an idle step on every main-loop pass, and each
// connection hook marking on the UART where it runs.
#include <stdio.h>

#include "app_error.h"
#include "app_timer.h"
#include "frame/frame.h"
#include "nrf_gpio.h"

void timers_init(void) {
  ret_code_t err_code = app_timer_init();
  APP_ERROR_CHECK(err_code);
  err_code = app_timer_create(&m_PairLED_timerid, APP_TIMER_MODE_REPEATED, PairLED_timer_handler);
  APP_ERROR_CHECK(err_code);
}

static bool handle_valid(void) { return m_conn_handle != BLE_CONN_HANDLE_INVALID; }

void on_connected_first(void) { printf("[connected_first handle=%d]\n", (int)handle_valid()); }

void on_connected_after_log(void) {
  PairLED_timers_stop();
  printf("[connected_after_log]\n");
}

// The LED stays lit while a central is connected.
void on_connected_before_handle(void) {
  nrf_gpio_pin_clear(17);
  printf("[connected_before_handle handle=%d]\n", (int)handle_valid());
}

void on_disconnected_before_handle(void) { printf("[disconnected_before_handle handle=%d]\n", (int)handle_valid()); }

void on_disconnected_last(void) { printf("[disconnected_last handle=%d]\n", (int)handle_valid()); }

void on_ble_evt_other(ble_evt_t const* p_ble_evt) {
  if (p_ble_evt->header.evt_id == BLE_GAP_EVT_PHY_UPDATE) {
    printf("[other phy]\n");
  }
}

void main_loop_pass(void) { idle_state_handle(); }
