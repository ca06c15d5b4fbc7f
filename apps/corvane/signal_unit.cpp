// The signal unit's pieces that corvane and corvane-lite link alike: the centre blink's timer,
// the additions to the frame's BLE event handling, the MITM rule of the peer-manager callback
// and the press timing of the button handlers.
#include "apps/corvane/signal_unit.h"

#include <stdio.h>
#include <string.h>

#include "app_button.h"
#include "app_error.h"
#include "app_timer.h"
#include "ble.h"
#include "ble_conn_state.h"
#include "ble_gap.h"
#include "ble_hci.h"
#include "board.h"
#include "devio/button.h"
#include "frame/frame.h"
#include "nrf_gpio.h"
#include "nrf_log.h"
#include "peer_manager.h"
#include "peer_manager_handler.h"

#define PASSKEY_LENGTH BLE_GAP_PASSKEY_LEN
#define CENTER_LED_INTERVAL 16384  // 1 s

static app_timer_t m_CenterLED_timerid_data;
const app_timer_id_t m_CenterLED_timerid = &m_CenterLED_timerid_data;

pm_peer_id_t m_peer_to_be_deleted = PM_PEER_ID_INVALID;

void signal_unit_timers_create(void) {
  ret_code_t err_code = app_timer_create(&m_CenterLED_timerid, APP_TIMER_MODE_REPEATED, CenterLED_timer_handler);
  APP_ERROR_CHECK(err_code);
  err_code = app_timer_create(&m_PairLED_timerid, APP_TIMER_MODE_REPEATED, PairLED_timer_handler);
  APP_ERROR_CHECK(err_code);
}

// Also called while the blink runs: the timer keeps its schedule and only the message repeats.
void CenterLED_timers_start(void) {
  ret_code_t err_code = app_timer_start(m_CenterLED_timerid, CENTER_LED_INTERVAL, NULL);
  APP_ERROR_CHECK(err_code);
  printf("Center Led Start\n");
}

void CenterLED_timers_stop(void) {
  ret_code_t err_code = app_timer_stop(m_CenterLED_timerid);
  APP_ERROR_CHECK(err_code);
  printf("Center Led Stop\n");
}

// ---- additions to the frame's BLE event handling ----

void on_ble_evt_first(ble_evt_t const* p_ble_evt) { pm_handler_secure_on_connection(p_ble_evt); }

void on_connected_first(void) { All_Start(); }

void on_connected_after_log(void) { PairLED_timers_stop(); }

void on_connected_before_handle(void) {
  // The pairing LED stays lit for as long as the link lasts.
  nrf_gpio_pin_clear(LED_1);
  // A mark left by an earlier link must never delete this central's bond.
  m_peer_to_be_deleted = PM_PEER_ID_INVALID;
}

void on_disconnected_before_handle(void) { All_Stop(); }

void on_disconnected_last(void) {
  if (m_peer_to_be_deleted != PM_PEER_ID_INVALID) {
    ret_code_t err_code = pm_peer_delete(m_peer_to_be_deleted);
    APP_ERROR_CHECK(err_code);
    m_peer_to_be_deleted = PM_PEER_ID_INVALID;
  }
}

void on_ble_evt_other(ble_evt_t const* p_ble_evt) {
  if (p_ble_evt->header.evt_id == BLE_GAP_EVT_PASSKEY_DISPLAY) {
    char passkey[PASSKEY_LENGTH + 1];
    memcpy(passkey, p_ble_evt->evt.gap_evt.params.passkey_display.passkey, PASSKEY_LENGTH);
    passkey[PASSKEY_LENGTH] = 0;
    // The passkey goes to the debug log only, never to the UART or the app.
    NRF_LOG_INFO("Passkey: %s", nrf_log_push(passkey));
  }
}

// ---- peer manager: a link must be secured with MITM protection ----

void pm_evt_handler(pm_evt_t const* p_evt) {
  ret_code_t err_code;

  pm_handler_on_pm_evt(p_evt);
  pm_handler_disconnect_on_sec_failure(p_evt);
  pm_handler_flash_clean(p_evt);

  switch (p_evt->evt_id) {
    case PM_EVT_CONN_SEC_SUCCEEDED: {
      pm_conn_sec_status_t conn_sec_status;
      err_code = pm_conn_sec_status_get(p_evt->conn_handle, &conn_sec_status);
      APP_ERROR_CHECK(err_code);

      if (conn_sec_status.mitm_protected) {
        NRF_LOG_INFO("Link secured. Role: %d. conn_handle: %d, Procedure: %d",
                     (int)ble_conn_state_role(p_evt->conn_handle), (int)p_evt->conn_handle,
                     (int)p_evt->params.conn_sec_succeeded.procedure);
      } else {
        // The bond just stored goes at the disconnection, so the central cannot come back
        // with keys that were never authenticated.
        NRF_LOG_INFO("Collector did not use MITM, disconnecting");
        err_code = pm_peer_id_get(m_conn_handle, &m_peer_to_be_deleted);
        APP_ERROR_CHECK(err_code);
        err_code = link_disconnect(m_conn_handle, BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION);
        APP_ERROR_CHECK(err_code);
      }
      break;
    }

    case PM_EVT_CONN_SEC_FAILED:
      // pm_handler_disconnect_on_sec_failure ends the link; from here on it counts as gone.
      m_conn_handle = BLE_CONN_HANDLE_INVALID;
      break;

    case PM_EVT_PEERS_DELETE_SUCCEEDED:
      advertising_start(false);
      break;

    default:
      break;
  }
}

// ---- app commands ----

void nus_data_handler(ble_nus_evt_t* p_evt) {
  uint8_t string_buffer[NUS_TEXT_BUFFER_SIZE];
  char const* text = nus_rx_text(p_evt, string_buffer);
  if (text != NULL) {
    signal_unit_command(text);
  }
}

// ---- button ----

void app_button_event_handler(uint8_t pin_no, uint8_t button_action) {
  if (pin_no != BUTTON_1) {
    APP_ERROR_HANDLER(pin_no);
    return;
  }

  uint32_t press_ms = 0;
  switch (button_action) {
    case APP_BUTTON_PUSH:
      NRF_LOG_INFO("Button pressed...");
      signal_unit_push();
      break;

    case APP_BUTTON_RELEASE: {
      NRF_LOG_INFO("Button releaed...");
      nrf_gpio_pin_set(LED_3);
      uint32_t release_ticks;
      if (press_stamp_release(&release_ticks)) {
        press_ms = press_length_ms(release_ticks);
      }
      signal_unit_release();
      break;
    }

    default:
      break;
  }

  // Only the release of a stamped push ends a press. A push measured against the previous
  // release would, once the stamps have dropped in between, pass for a press of its own and
  // end the link or announce power-off.
  if (press_ms != 0) {
    pressed_duration = press_ms;
    app_button_event_generator();
  }
  app_button_init_time_variable();
}

void signal_unit_disconnect_gesture(void) {
  if (m_conn_handle == BLE_CONN_HANDLE_INVALID) {
    printf("Not yet pairing!\n");
    return;
  }
  signal_unit_button_tone();
  printf("Disconnected pairing!\n");
  ret_code_t err_code = link_disconnect(m_conn_handle, BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION);
  APP_ERROR_CHECK(err_code);
}
