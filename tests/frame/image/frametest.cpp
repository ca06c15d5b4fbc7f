// What both frame test images share: the product's steps kept to the least the frame needs,
// a button that only reports itself, and a few app commands that reach the frame's fatal,
// System OFF and send paths.
#include <stdio.h>
#include <string.h>

#include "app_button.h"
#include "app_error.h"
#include "app_timer.h"
#include "boards.h"
#include "frame/frame.h"
#include "nrf_delay.h"
#include "nrf_gpio.h"
#include "nrf_log.h"

#define PAIR_LED_PIN 17

static void button_handler(uint8_t pin_no, uint8_t button_action) {
  printf("button %u %u\n", (unsigned)pin_no, (unsigned)button_action);
}

void app_buttons_init(void) {
  static app_button_cfg_t const buttons[] = {{BUTTON_1, false, NRF_GPIO_PIN_PULLUP, button_handler}};
  uint32_t err_code = app_button_init(buttons, ARRAY_SIZE(buttons), APP_TIMER_TICKS(50));
  APP_ERROR_CHECK(err_code);
}

void gpio_init(void) {
  nrf_gpio_cfg_output(PAIR_LED_PIN);
  nrf_gpio_pin_set(PAIR_LED_PIN);
}

void devices_init(void) {}

void closing_steps(void) {}

// "assert": a platform check fails (a pin number beyond the port).
// "off": System OFF through the frame.
// "log N": N entries into the deferred log.
// "send TEXT": TEXT back to the app through nus_send, with the result on the UART.
// "state": pairing_state and whether m_conn_handle holds a link.
// "block MS": the handler (the SoftDevice event interrupt) busy for MS milliseconds.
// "gone CODE CALL": whether the frame takes CODE, the result of a stack call of kind CALL (a
// link_call_t), for the link's end.
// "hangup REASON": ends the link through link_disconnect with the HCI reason, prints the result
// and what a GAP call's NRF_ERROR_INVALID_STATE means now, and checks the result.
void nus_data_handler(ble_nus_evt_t* p_evt) {
  if (p_evt->type != BLE_NUS_EVT_RX_DATA) {
    return;
  }
  char string_buffer[BLE_NUS_MAX_DATA_LEN + 1];
  memcpy(string_buffer, p_evt->params.rx_data.p_data, p_evt->params.rx_data.length);
  string_buffer[p_evt->params.rx_data.length] = 0;

  if (strcmp(string_buffer, "assert") == 0) {
    nrf_gpio_pin_set(40);
  } else if (strcmp(string_buffer, "off") == 0) {
    sleep_mode_enter();
  } else if (strncmp(string_buffer, "log ", 4) == 0) {
    int count = 0;
    sscanf(string_buffer + 4, "%d", &count);
    for (int i = 0; i < count; i++) {
      NRF_LOG_INFO("entry %d", i);
    }
  } else if (strncmp(string_buffer, "send ", 5) == 0) {
    uint16_t length = (uint16_t)strlen(string_buffer + 5);
    uint32_t err_code = nus_send((uint8_t*)string_buffer + 5, &length);
    printf("send %u\n", (unsigned)err_code);
  } else if (strncmp(string_buffer, "block ", 6) == 0) {
    int ms = 0;
    sscanf(string_buffer + 6, "%d", &ms);
    nrf_delay_ms((uint32_t)ms);
  } else if (strncmp(string_buffer, "gone ", 5) == 0) {
    unsigned long code = 0;
    int call = 0;
    sscanf(string_buffer + 5, "%lu %d", &code, &call);
    printf("gone %d\n", (int)link_gone((uint32_t)code, (link_call_t)call));
  } else if (strncmp(string_buffer, "hangup ", 7) == 0) {
    unsigned reason = 0;
    sscanf(string_buffer + 7, "%u", &reason);
    uint32_t err_code = link_disconnect(m_conn_handle, (uint8_t)reason);
    printf("hangup %u gone %d\n", (unsigned)err_code, (int)link_gone(NRF_ERROR_INVALID_STATE, LINK_GAP));
    APP_ERROR_CHECK(err_code);
  } else if (strcmp(string_buffer, "state") == 0) {
    printf("state %d %d\n", (int)pairing_state, (int)(m_conn_handle != BLE_CONN_HANDLE_INVALID));
  }
}
