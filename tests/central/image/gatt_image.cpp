// A peripheral whose GATT table is built with the stack's own calls, so that a test can give the
// central a table laid out otherwise than the NUS module lays it out, or one that a phone cannot
// use. GATT_TABLE selects it:
//   0  a Battery Service (with a CCCD of its own) before a NUS whose TX comes before RX
//   1  NUS TX without the notify property (and so without a CCCD)
//   2  NUS RX that takes only Write Commands
//   3  no NUS at all
// A write to RX comes back as a notification on TX.
#include <string.h>

#include "app_error.h"
#include "app_timer.h"
#include "ble.h"
#include "ble_advertising.h"
#include "image_config.h"
#include "nrf_log.h"
#include "nrf_log_ctrl.h"
#include "nrf_log_default_backends.h"
#include "nrf_pwr_mgmt.h"
#include "nrf_sdh.h"
#include "nrf_sdh_ble.h"

#ifndef GATT_TABLE
#define GATT_TABLE 0
#endif  // GATT_TABLE

#define APP_BLE_CONN_CFG_TAG 1
#define APP_BLE_OBSERVER_PRIO 3

BLE_ADVERTISING_DEF(m_advertising);

static uint16_t m_conn_handle = BLE_CONN_HANDLE_INVALID;
static uint8_t m_uuid_type;
static ble_gatts_char_handles_t m_rx;
static ble_gatts_char_handles_t m_tx;
static ble_gatts_char_handles_t m_level;

extern "C" void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(0xDEADBEEF, line_num, p_file_name);
}

static void echo(ble_gatts_evt_write_t const* p_write) {
  if (p_write->handle != m_rx.value_handle) {
    return;
  }
  uint16_t length = p_write->len;
  ble_gatts_hvx_params_t hvx;
  memset(&hvx, 0, sizeof hvx);
  hvx.handle = m_tx.value_handle;
  hvx.type = BLE_GATT_HVX_NOTIFICATION;
  hvx.p_len = &length;
  hvx.p_data = p_write->data;
  (void)sd_ble_gatts_hvx(m_conn_handle, &hvx);
}

static void ble_evt_handler(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED:
      m_conn_handle = p_ble_evt->evt.gap_evt.conn_handle;
      break;
    case BLE_GAP_EVT_DISCONNECTED:
      m_conn_handle = BLE_CONN_HANDLE_INVALID;
      break;
    case BLE_GATTS_EVT_SYS_ATTR_MISSING:
      APP_ERROR_CHECK(sd_ble_gatts_sys_attr_set(p_ble_evt->evt.gatts_evt.conn_handle, NULL, 0, 0));
      break;
    case BLE_GATTS_EVT_WRITE:
      echo(&p_ble_evt->evt.gatts_evt.params.write);
      break;
    default:
      break;
  }
}

static void ble_stack_init(void) {
  APP_ERROR_CHECK(nrf_sdh_enable_request());
  uint32_t ram_start = 0;
  APP_ERROR_CHECK(nrf_sdh_ble_default_cfg_set(APP_BLE_CONN_CFG_TAG, &ram_start));
  APP_ERROR_CHECK(nrf_sdh_ble_enable(&ram_start));
  NRF_SDH_BLE_OBSERVER(m_ble_observer, APP_BLE_OBSERVER_PRIO, ble_evt_handler, NULL);
  ble_gap_conn_sec_mode_t sec_mode;
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&sec_mode);
  APP_ERROR_CHECK(sd_ble_gap_device_name_set(&sec_mode, (const uint8_t*)DEVICE_NAME, (uint16_t)strlen(DEVICE_NAME)));
}

static void add_char(uint16_t service, ble_uuid_t uuid, ble_gatt_char_props_t props, ble_gatts_char_handles_t* p_handles) {
  ble_gatts_attr_md_t cccd_md;
  memset(&cccd_md, 0, sizeof cccd_md);
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&cccd_md.read_perm);
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&cccd_md.write_perm);
  cccd_md.vloc = BLE_GATTS_VLOC_STACK;
  ble_gatts_char_md_t char_md;
  memset(&char_md, 0, sizeof char_md);
  char_md.char_props = props;
  char_md.p_cccd_md = (props.notify || props.indicate) ? &cccd_md : NULL;
  ble_gatts_attr_md_t attr_md;
  memset(&attr_md, 0, sizeof attr_md);
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&attr_md.read_perm);
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&attr_md.write_perm);
  attr_md.vloc = BLE_GATTS_VLOC_STACK;
  attr_md.vlen = 1;
  ble_gatts_attr_t value;
  memset(&value, 0, sizeof value);
  value.p_uuid = &uuid;
  value.p_attr_md = &attr_md;
  value.max_len = 244;
  APP_ERROR_CHECK(sd_ble_gatts_characteristic_add(service, &char_md, &value, p_handles));
}

static void services_init(void) {
  uint16_t service;
  if (GATT_TABLE == 0) {
    ble_uuid_t bas = {0x180F, BLE_UUID_TYPE_BLE};
    APP_ERROR_CHECK(sd_ble_gatts_service_add(BLE_GATTS_SRVC_TYPE_PRIMARY, &bas, &service));
    ble_gatt_char_props_t level = {};
    level.read = 1;
    level.notify = 1;
    add_char(service, ble_uuid_t{0x2A19, BLE_UUID_TYPE_BLE}, level, &m_level);
  }
  ble_uuid128_t base = {{0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0, 0x93, 0xF3, 0xA3, 0xB5, 0x00, 0x00, 0x40, 0x6E}};
  APP_ERROR_CHECK(sd_ble_uuid_vs_add(&base, &m_uuid_type));
  // Table 3 holds a vendor service of another number on the same base instead.
  ble_uuid_t nus = {(uint16_t)(GATT_TABLE == 3 ? 0x0011 : 0x0001), m_uuid_type};
  APP_ERROR_CHECK(sd_ble_gatts_service_add(BLE_GATTS_SRVC_TYPE_PRIMARY, &nus, &service));
  ble_gatt_char_props_t rx = {};
  rx.write = GATT_TABLE != 2;
  rx.write_wo_resp = 1;
  ble_gatt_char_props_t tx = {};
  tx.notify = GATT_TABLE != 1;
  tx.read = GATT_TABLE == 1;
  ble_uuid_t rx_uuid = {(uint16_t)(GATT_TABLE == 3 ? 0x0012 : 0x0002), m_uuid_type};
  ble_uuid_t tx_uuid = {(uint16_t)(GATT_TABLE == 3 ? 0x0013 : 0x0003), m_uuid_type};
  if (GATT_TABLE == 0) {
    add_char(service, tx_uuid, tx, &m_tx);
    add_char(service, rx_uuid, rx, &m_rx);
  } else {
    add_char(service, rx_uuid, rx, &m_rx);
    add_char(service, tx_uuid, tx, &m_tx);
  }
}

static void advertising_init(void) {
  ble_advertising_init_t init;
  memset(&init, 0, sizeof(init));
  init.advdata.name_type = BLE_ADVDATA_FULL_NAME;
  init.advdata.flags = BLE_GAP_ADV_FLAGS_LE_ONLY_GENERAL_DISC_MODE;
  init.config.ble_adv_fast_enabled = true;
  init.config.ble_adv_fast_interval = 64;
  init.config.ble_adv_fast_timeout = 0;
  APP_ERROR_CHECK(ble_advertising_init(&m_advertising, &init));
  ble_advertising_conn_cfg_tag_set(&m_advertising, APP_BLE_CONN_CFG_TAG);
}

int main(void) {
  APP_ERROR_CHECK(NRF_LOG_INIT(NULL));
  NRF_LOG_DEFAULT_BACKENDS_INIT();
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(nrf_pwr_mgmt_init());
  ble_stack_init();
  services_init();
  advertising_init();
  APP_ERROR_CHECK(ble_advertising_start(&m_advertising, BLE_ADV_MODE_FAST));
  for (;;) {
    if (!NRF_LOG_PROCESS()) {
      nrf_pwr_mgmt_run();
    }
  }
}
