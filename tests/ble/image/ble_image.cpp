// A small BLE peripheral on the simulated stack, set up as the products' frame sets up theirs
// (the same calls in the same order), with probes on every observer level and commands over NUS
// that exercise the send contract.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "app_error.h"
#include "app_timer.h"
#include "ble.h"
#include "ble_advertising.h"
#include "ble_conn_params.h"
#include "ble_hci.h"
#include "ble_nus.h"
#include "image_config.h"
#include "nrf_ble_gatt.h"
#include "nrf.h"
#include "nrf_ble_qwr.h"
#include "nrf_log.h"
#include "nrf_log_ctrl.h"
#include "nrf_log_default_backends.h"
#include "nrf_pwr_mgmt.h"
#include "nrf_sdh.h"
#include "nrf_sdh_ble.h"
#include "probe.h"

#define APP_BLE_CONN_CFG_TAG 1
#define APP_BLE_OBSERVER_PRIO 3
#define APP_ADV_INTERVAL 64
#define APP_ADV_DURATION 0
#define MIN_CONN_INTERVAL MSEC_TO_UNITS(20, UNIT_1_25_MS)
#define MAX_CONN_INTERVAL MSEC_TO_UNITS(75, UNIT_1_25_MS)
#define SLAVE_LATENCY 0
#define CONN_SUP_TIMEOUT MSEC_TO_UNITS(4000, UNIT_10_MS)
#define FIRST_CONN_PARAMS_UPDATE_DELAY APP_TIMER_TICKS(5000)
#define NEXT_CONN_PARAMS_UPDATE_DELAY APP_TIMER_TICKS(30000)
#define MAX_CONN_PARAMS_UPDATE_COUNT 3

extern "C" {
char g_order[4096];
uint32_t g_order_len;
uint32_t g_results[64];
uint32_t g_result_count;
uint16_t g_max_data_len;
}

// Deliberately not in the dispatch order.
BLE_NUS_DEF(m_nus, NRF_SDH_BLE_TOTAL_LINK_COUNT);
NRF_BLE_QWR_DEF(m_qwr);
BLE_ADVERTISING_DEF(m_advertising);
NRF_BLE_GATT_DEF(m_gatt);
APP_TIMER_DEF(m_tick_timer);

static uint16_t m_conn_handle = BLE_CONN_HANDLE_INVALID;
static uint16_t m_ble_nus_max_data_len = BLE_GATT_ATT_MTU_DEFAULT - OPCODE_LENGTH - HANDLE_LENGTH;
static uint32_t m_tick_count;

void probe(const char* fmt, ...) {
  char buf[96];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n >= sizeof buf) n = (int)sizeof buf - 1;
  if (g_order_len + (uint32_t)n + 2 >= sizeof g_order) return;
  if (g_order_len) g_order[g_order_len++] = ' ';
  memcpy(g_order + g_order_len, buf, (size_t)n);
  g_order_len += (uint32_t)n;
  g_order[g_order_len] = 0;
}

static void record(uint32_t result) {
  if (g_result_count < sizeof g_results / sizeof g_results[0]) g_results[g_result_count++] = result;
}

static uint32_t send(const uint8_t* data, uint16_t len) {
  uint16_t length = len;
  uint32_t err = ble_nus_data_send(&m_nus, (uint8_t*)data, &length, m_conn_handle);
  record(err);
  return err;
}

extern "C" void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(0xDEADBEEF, line_num, p_file_name);
}

static void tick_handler(void* p_context) {
  (void)p_context;
  char text[24];
  int n = snprintf(text, sizeof text, "tick %u", (unsigned)++m_tick_count);
  (void)send((const uint8_t*)text, (uint16_t)n);
}

static void nus_data_handler(ble_nus_evt_t* p_evt) {
  static const char* const kTypes[] = {"rx", "txrdy", "started", "stopped"};
  if (p_evt->type != BLE_NUS_EVT_RX_DATA) {
    probe("nus:%s", kTypes[p_evt->type]);
    return;
  }
  char text[BLE_NUS_MAX_DATA_LEN + 1];
  memcpy(text, p_evt->params.rx_data.p_data, p_evt->params.rx_data.length);
  text[p_evt->params.rx_data.length] = 0;
  probe("nus:rx:%u", (unsigned)p_evt->params.rx_data.length);
  static uint8_t big[BLE_NUS_MAX_DATA_LEN + 1];
  if (strcmp(text, "burst") == 0) {
    // More than the transmit queue holds before the next connection event.
    for (int i = 0; i < 10; ++i) {
      uint8_t b = (uint8_t)('0' + i);
      (void)send(&b, 1);
    }
  } else if (strcmp(text, "max") == 0) {
    memset(big, 'm', sizeof big);
    (void)send(big, BLE_NUS_MAX_DATA_LEN);
  } else if (strcmp(text, "over") == 0) {
    memset(big, 'o', sizeof big);
    (void)send(big, BLE_NUS_MAX_DATA_LEN + 1);
  } else if (strcmp(text, "tick") == 0) {
    APP_ERROR_CHECK(app_timer_start(m_tick_timer, APP_TIMER_TICKS(1000), NULL));
  } else if (strcmp(text, "reset") == 0) {
    NVIC_SystemReset();
  } else {
    (void)send(p_evt->params.rx_data.p_data, p_evt->params.rx_data.length);
  }
}

static void ble_evt_handler(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  uint32_t err_code;
  probe("L3:%02X", (unsigned)p_ble_evt->header.evt_id);
  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED:
      m_conn_handle = p_ble_evt->evt.gap_evt.conn_handle;
      err_code = nrf_ble_qwr_conn_handle_assign(&m_qwr, m_conn_handle);
      APP_ERROR_CHECK(err_code);
      break;
    case BLE_GAP_EVT_DISCONNECTED:
      m_conn_handle = BLE_CONN_HANDLE_INVALID;
      break;
    case BLE_GAP_EVT_PHY_UPDATE_REQUEST: {
      ble_gap_phys_t const phys = {BLE_GAP_PHY_AUTO, BLE_GAP_PHY_AUTO};
      err_code = sd_ble_gap_phy_update(p_ble_evt->evt.gap_evt.conn_handle, &phys);
      APP_ERROR_CHECK(err_code);
      break;
    }
    case BLE_GATTC_EVT_TIMEOUT:
      err_code = sd_ble_gap_disconnect(p_ble_evt->evt.gattc_evt.conn_handle, BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION);
      APP_ERROR_CHECK(err_code);
      break;
    case BLE_GATTS_EVT_TIMEOUT:
      err_code = sd_ble_gap_disconnect(p_ble_evt->evt.gatts_evt.conn_handle, BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION);
      APP_ERROR_CHECK(err_code);
      break;
    default:
      break;
  }
}

static void ble_stack_init(void) {
  ret_code_t err_code = nrf_sdh_enable_request();
  APP_ERROR_CHECK(err_code);
  uint32_t ram_start = 0;
  err_code = nrf_sdh_ble_default_cfg_set(APP_BLE_CONN_CFG_TAG, &ram_start);
  APP_ERROR_CHECK(err_code);
  err_code = nrf_sdh_ble_enable(&ram_start);
  APP_ERROR_CHECK(err_code);
  NRF_SDH_BLE_OBSERVER(m_ble_observer, APP_BLE_OBSERVER_PRIO, ble_evt_handler, NULL);
}

static void gap_params_init(void) {
  ble_gap_conn_sec_mode_t sec_mode;
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&sec_mode);
  uint32_t err_code = sd_ble_gap_device_name_set(&sec_mode, (const uint8_t*)DEVICE_NAME, (uint16_t)strlen(DEVICE_NAME));
  APP_ERROR_CHECK(err_code);
  ble_gap_conn_params_t gap_conn_params;
  memset(&gap_conn_params, 0, sizeof(gap_conn_params));
  gap_conn_params.min_conn_interval = MIN_CONN_INTERVAL;
  gap_conn_params.max_conn_interval = MAX_CONN_INTERVAL;
  gap_conn_params.slave_latency = SLAVE_LATENCY;
  gap_conn_params.conn_sup_timeout = CONN_SUP_TIMEOUT;
  err_code = sd_ble_gap_ppcp_set(&gap_conn_params);
  APP_ERROR_CHECK(err_code);
}

static void gatt_evt_handler(nrf_ble_gatt_t* p_gatt, nrf_ble_gatt_evt_t const* p_evt) {
  (void)p_gatt;
  if ((m_conn_handle == p_evt->conn_handle) && (p_evt->evt_id == NRF_BLE_GATT_EVT_ATT_MTU_UPDATED)) {
    m_ble_nus_max_data_len = (uint16_t)(p_evt->params.att_mtu_effective - OPCODE_LENGTH - HANDLE_LENGTH);
    g_max_data_len = m_ble_nus_max_data_len;
    NRF_LOG_INFO("Data len is set to 0x%X(%d)", m_ble_nus_max_data_len, m_ble_nus_max_data_len);
  }
  probe("gatt:%X", (unsigned)p_evt->evt_id);
}

static void gatt_init(void) {
  ret_code_t err_code = nrf_ble_gatt_init(&m_gatt, gatt_evt_handler);
  APP_ERROR_CHECK(err_code);
  err_code = nrf_ble_gatt_att_mtu_periph_set(&m_gatt, NRF_SDH_BLE_GATT_MAX_MTU_SIZE);
  APP_ERROR_CHECK(err_code);
}

static void nrf_qwr_error_handler(uint32_t nrf_error) { APP_ERROR_HANDLER(nrf_error); }

static void services_init(void) {
  nrf_ble_qwr_init_t qwr_init;
  memset(&qwr_init, 0, sizeof qwr_init);
  qwr_init.error_handler = nrf_qwr_error_handler;
  uint32_t err_code = nrf_ble_qwr_init(&m_qwr, &qwr_init);
  APP_ERROR_CHECK(err_code);
  ble_nus_init_t nus_init;
  memset(&nus_init, 0, sizeof(nus_init));
  nus_init.data_handler = nus_data_handler;
  err_code = ble_nus_init(&m_nus, &nus_init);
  APP_ERROR_CHECK(err_code);
}

static void on_adv_evt(ble_adv_evt_t ble_adv_evt) { probe("adv:%u", (unsigned)ble_adv_evt); }

static void advertising_init(void) {
  static ble_uuid_t m_adv_uuids[] = {{BLE_UUID_NUS_SERVICE, BLE_UUID_TYPE_VENDOR_BEGIN}};
  ble_advertising_init_t init;
  memset(&init, 0, sizeof(init));
  init.advdata.name_type = BLE_ADVDATA_FULL_NAME;
  init.advdata.include_appearance = false;
  init.advdata.flags = BLE_GAP_ADV_FLAGS_LE_ONLY_GENERAL_DISC_MODE;
  init.srdata.uuids_complete.uuid_cnt = sizeof(m_adv_uuids) / sizeof(m_adv_uuids[0]);
  init.srdata.uuids_complete.p_uuids = m_adv_uuids;
  init.config.ble_adv_fast_enabled = true;
  init.config.ble_adv_fast_interval = APP_ADV_INTERVAL;
  init.config.ble_adv_fast_timeout = APP_ADV_DURATION;
  init.evt_handler = on_adv_evt;
  uint32_t err_code = ble_advertising_init(&m_advertising, &init);
  APP_ERROR_CHECK(err_code);
  ble_advertising_conn_cfg_tag_set(&m_advertising, APP_BLE_CONN_CFG_TAG);
}

static void on_conn_params_evt(ble_conn_params_evt_t* p_evt) {
  probe("cp:%u", (unsigned)p_evt->evt_type);
  if (p_evt->evt_type == BLE_CONN_PARAMS_EVT_FAILED) {
    uint32_t err_code = sd_ble_gap_disconnect(m_conn_handle, BLE_HCI_CONN_INTERVAL_UNACCEPTABLE);
    APP_ERROR_CHECK(err_code);
  }
}

static void conn_params_error_handler(uint32_t nrf_error) { APP_ERROR_HANDLER(nrf_error); }

static void conn_params_init(void) {
  ble_conn_params_init_t cp_init;
  memset(&cp_init, 0, sizeof(cp_init));
  cp_init.p_conn_params = NULL;
  cp_init.first_conn_params_update_delay = FIRST_CONN_PARAMS_UPDATE_DELAY;
  cp_init.next_conn_params_update_delay = NEXT_CONN_PARAMS_UPDATE_DELAY;
  cp_init.max_conn_params_update_count = MAX_CONN_PARAMS_UPDATE_COUNT;
  cp_init.start_on_notify_cccd_handle = BLE_GATT_HANDLE_INVALID;
  cp_init.disconnect_on_fail = false;
  cp_init.evt_handler = on_conn_params_evt;
  cp_init.error_handler = conn_params_error_handler;
  uint32_t err_code = ble_conn_params_init(&cp_init);
  APP_ERROR_CHECK(err_code);
}

int main(void) {
  APP_ERROR_CHECK(NRF_LOG_INIT(NULL));
  NRF_LOG_DEFAULT_BACKENDS_INIT();
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(app_timer_create(&m_tick_timer, APP_TIMER_MODE_REPEATED, tick_handler));
  APP_ERROR_CHECK(nrf_pwr_mgmt_init());
  ble_stack_init();
  gap_params_init();
  gatt_init();
  services_init();
  advertising_init();
  conn_params_init();
  APP_ERROR_CHECK(ble_advertising_start(&m_advertising, BLE_ADV_MODE_FAST));
  for (;;) {
    if (!NRF_LOG_PROCESS()) nrf_pwr_mgmt_run();
  }
}
