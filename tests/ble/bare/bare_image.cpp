// The stack with the NUS and nothing else: no peer manager and no answer to any request the
// stack puts to the application, so that what the stack does on its own shows. Advertises,
// and while connected tries a notification every second, recording the results. Every tick
// also busy-waits 100 ms with pin 17 high, the connection event raises pin 18, and the main
// loop counts the returns of its wait for an event and busy-waits 20 ms after each.
#include <stdint.h>
#include <stdio.h>

#include "app_error.h"
#include "app_timer.h"
#include "ble_advertising.h"
#include "ble_nus.h"
#include "nrf_delay.h"
#include "nrf_gpio.h"
#include "nrf_sdh.h"
#include "nrf_sdh_ble.h"
#include "nrf_soc.h"

BLE_NUS_DEF(m_nus, NRF_SDH_BLE_TOTAL_LINK_COUNT);
BLE_ADVERTISING_DEF(m_advertising);
APP_TIMER_DEF(m_tick_timer);

#define BUSY_PIN 17
#define CONNECTED_PIN 18

extern "C" {
uint32_t g_results[64];
uint32_t g_result_count;
uint32_t g_wakes;
uint16_t g_written[64];   // *p_len after each call
char g_value[16];         // the TX value in the table after the last call
}
static uint32_t m_tick_count;

static uint16_t m_conn_handle = BLE_CONN_HANDLE_INVALID;

extern "C" void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(0xDEADBEEF, line_num, p_file_name);
}

static void tick_handler(void* p_context) {
  (void)p_context;
  nrf_gpio_pin_set(BUSY_PIN);
  nrf_delay_ms(100);
  nrf_gpio_pin_clear(BUSY_PIN);
  if (m_conn_handle == BLE_CONN_HANDLE_INVALID) {
    return;
  }
  // Straight to the stack: the NUS module's own check of the CCCD would hide the stack's answer.
  char text[12];
  uint16_t length = (uint16_t)snprintf(text, sizeof text, "t%u", (unsigned)++m_tick_count);
  ble_gatts_hvx_params_t hvx = {};
  hvx.handle = m_nus.tx_handles.value_handle;
  hvx.type = BLE_GATT_HVX_NOTIFICATION;
  hvx.p_len = &length;
  hvx.p_data = (uint8_t const*)text;
  uint32_t err = sd_ble_gatts_hvx(m_conn_handle, &hvx);
  if (g_result_count < sizeof g_results / sizeof g_results[0]) {
    g_written[g_result_count] = length;
    g_results[g_result_count++] = err;
  }
  ble_gatts_value_t value = {sizeof g_value - 1, 0, (uint8_t*)g_value};
  APP_ERROR_CHECK(sd_ble_gatts_value_get(m_conn_handle, m_nus.tx_handles.value_handle, &value));
  g_value[value.len] = 0;
}

static void ble_evt_handler(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  if (p_ble_evt->header.evt_id == BLE_GAP_EVT_CONNECTED) {
    nrf_gpio_pin_set(CONNECTED_PIN);
    m_conn_handle = p_ble_evt->evt.gap_evt.conn_handle;
  } else if (p_ble_evt->header.evt_id == BLE_GAP_EVT_DISCONNECTED) {
    nrf_gpio_pin_clear(CONNECTED_PIN);
    m_conn_handle = BLE_CONN_HANDLE_INVALID;
  }
}

// The NUS module treats a notification as enabled only once the CCCD write reaches it.
static void nus_data_handler(ble_nus_evt_t* p_evt) { (void)p_evt; }

int main(void) {
  nrf_gpio_cfg_output(BUSY_PIN);
  nrf_gpio_cfg_output(CONNECTED_PIN);
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(app_timer_create(&m_tick_timer, APP_TIMER_MODE_REPEATED, tick_handler));
  APP_ERROR_CHECK(nrf_sdh_enable_request());
  uint32_t ram_start = 0;
  APP_ERROR_CHECK(nrf_sdh_ble_default_cfg_set(1, &ram_start));
  APP_ERROR_CHECK(nrf_sdh_ble_enable(&ram_start));
  NRF_SDH_BLE_OBSERVER(m_ble_observer, 3, ble_evt_handler, NULL);

  ble_nus_init_t nus_init = {};
  nus_init.data_handler = nus_data_handler;
  APP_ERROR_CHECK(ble_nus_init(&m_nus, &nus_init));

  ble_advertising_init_t init = {};
  init.advdata.name_type = BLE_ADVDATA_FULL_NAME;
  init.advdata.flags = BLE_GAP_ADV_FLAGS_LE_ONLY_GENERAL_DISC_MODE;
  init.config.ble_adv_fast_enabled = true;
  init.config.ble_adv_fast_interval = 64;
  APP_ERROR_CHECK(ble_advertising_init(&m_advertising, &init));
  ble_advertising_conn_cfg_tag_set(&m_advertising, 1);
  APP_ERROR_CHECK(ble_advertising_start(&m_advertising, BLE_ADV_MODE_FAST));
  APP_ERROR_CHECK(app_timer_start(m_tick_timer, APP_TIMER_TICKS(1000), NULL));
  for (;;) {
    (void)sd_app_evt_wait();
    g_wakes++;
    // Thread mode busy, where the stack's interrupts land between two waits.
    nrf_delay_ms(20);
  }
}
