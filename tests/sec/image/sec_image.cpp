// A BLE peripheral with the peer manager, set up as the products' frame sets theirs up, in one
// of two security profiles (image_config.h). Profile A adds the rule that a link must be MITM
// protected; profile B sets its security parameters to none on every main-loop pass from
// SEC_LOCK_MS after boot on. Writes to NUS RX are echoed; "reset" resets the chip.
#include <stdio.h>
#include <string.h>

#include "app_error.h"
#include "app_timer.h"
#include "ble.h"
#include "ble_advertising.h"
#include "ble_conn_params.h"
#include "ble_conn_state.h"
#include "ble_hci.h"
#include "ble_nus.h"
#include "image_config.h"
#include "nrf.h"
#include "nrf_ble_gatt.h"
#include "nrf_ble_qwr.h"
#include "nrf_log.h"
#include "nrf_log_ctrl.h"
#include "nrf_log_default_backends.h"
#include "nrf_pwr_mgmt.h"
#include "nrf_sdh.h"
#include "nrf_sdh_ble.h"
#include "peer_manager.h"
#include "peer_manager_handler.h"

#define APP_BLE_CONN_CFG_TAG 1
#define APP_BLE_OBSERVER_PRIO 3
#define PASSKEY_LENGTH 6

NRF_BLE_GATT_DEF(m_gatt);
NRF_BLE_QWR_DEF(m_qwr);
BLE_NUS_DEF(m_nus, NRF_SDH_BLE_TOTAL_LINK_COUNT);
BLE_ADVERTISING_DEF(m_advertising);
APP_TIMER_DEF(m_lock_timer);

static uint16_t m_conn_handle = BLE_CONN_HANDLE_INVALID;
static volatile bool m_locked;
#if SEC_MITM_RULE
static pm_peer_id_t m_peer_to_be_deleted = PM_PEER_ID_INVALID;
#endif

extern "C" void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(0xDEADBEEF, line_num, p_file_name);
}

static void lock_handler(void* p_context) {
  (void)p_context;
  m_locked = true;
}

static void nus_data_handler(ble_nus_evt_t* p_evt) {
  if (p_evt->type != BLE_NUS_EVT_RX_DATA) return;
  if (p_evt->params.rx_data.length == 5 && memcmp(p_evt->params.rx_data.p_data, "reset", 5) == 0) NVIC_SystemReset();
  uint16_t length = p_evt->params.rx_data.length;
  uint32_t err = ble_nus_data_send(&m_nus, (uint8_t*)p_evt->params.rx_data.p_data, &length, m_conn_handle);
  if (err != NRF_ERROR_INVALID_STATE && err != NRF_ERROR_RESOURCES && err != NRF_ERROR_NOT_FOUND) APP_ERROR_CHECK(err);
}

static void ble_evt_handler(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  uint32_t err_code;
#if SEC_MITM_RULE
  pm_handler_secure_on_connection(p_ble_evt);
#endif
  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED:
      NRF_LOG_INFO("Connected");
#if SEC_MITM_RULE
      m_peer_to_be_deleted = PM_PEER_ID_INVALID;
#endif
      m_conn_handle = p_ble_evt->evt.gap_evt.conn_handle;
      err_code = nrf_ble_qwr_conn_handle_assign(&m_qwr, m_conn_handle);
      APP_ERROR_CHECK(err_code);
      break;
    case BLE_GAP_EVT_DISCONNECTED:
      NRF_LOG_INFO("Disconnected");
      m_conn_handle = BLE_CONN_HANDLE_INVALID;
#if SEC_MITM_RULE
      if (m_peer_to_be_deleted != PM_PEER_ID_INVALID) {
        err_code = pm_peer_delete(m_peer_to_be_deleted);
        APP_ERROR_CHECK(err_code);
        m_peer_to_be_deleted = PM_PEER_ID_INVALID;
      }
#endif
      break;
#if SEC_MITM_RULE
    case BLE_GAP_EVT_PASSKEY_DISPLAY: {
      char passkey[PASSKEY_LENGTH + 1];
      memcpy(passkey, p_ble_evt->evt.gap_evt.params.passkey_display.passkey, PASSKEY_LENGTH);
      passkey[PASSKEY_LENGTH] = 0;
      NRF_LOG_INFO("Passkey: %s", nrf_log_push(passkey));
      break;
    }
#endif
    case BLE_GAP_EVT_LESC_DHKEY_REQUEST:
      NRF_LOG_INFO("BLE_GAP_EVT_LESC_DHKEY_REQUEST");
      break;
    case BLE_GAP_EVT_AUTH_STATUS:
      NRF_LOG_INFO("BLE_GAP_EVT_AUTH_STATUS: status=0x%x bond=0x%x lv4: %d kdist_own:0x%x kdist_peer:0x%x",
                   p_ble_evt->evt.gap_evt.params.auth_status.auth_status,
                   p_ble_evt->evt.gap_evt.params.auth_status.bonded,
                   p_ble_evt->evt.gap_evt.params.auth_status.sm1_levels.lv4,
                   *((uint8_t*)&p_ble_evt->evt.gap_evt.params.auth_status.kdist_own),
                   *((uint8_t*)&p_ble_evt->evt.gap_evt.params.auth_status.kdist_peer));
      break;
    default:
      break;
  }
}

static void advertising_start(void) { APP_ERROR_CHECK(ble_advertising_start(&m_advertising, BLE_ADV_MODE_FAST)); }

static void pm_evt_handler(pm_evt_t const* p_evt) {
  pm_handler_on_pm_evt(p_evt);
#if SEC_MITM_RULE
  pm_handler_disconnect_on_sec_failure(p_evt);
#endif
  pm_handler_flash_clean(p_evt);
  switch (p_evt->evt_id) {
#if SEC_MITM_RULE
    case PM_EVT_CONN_SEC_SUCCEEDED: {
      pm_conn_sec_status_t conn_sec_status;
      ret_code_t err_code = pm_conn_sec_status_get(p_evt->conn_handle, &conn_sec_status);
      APP_ERROR_CHECK(err_code);
      if (conn_sec_status.mitm_protected) {
        NRF_LOG_INFO("Link secured. Role: %d. conn_handle: %d, Procedure: %d", ble_conn_state_role(p_evt->conn_handle),
                     p_evt->conn_handle, p_evt->params.conn_sec_succeeded.procedure);
      } else {
        NRF_LOG_INFO("Collector did not use MITM, disconnecting");
        err_code = pm_peer_id_get(m_conn_handle, &m_peer_to_be_deleted);
        APP_ERROR_CHECK(err_code);
        err_code = sd_ble_gap_disconnect(m_conn_handle, BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION);
        APP_ERROR_CHECK(err_code);
      }
      break;
    }
    case PM_EVT_CONN_SEC_FAILED:
      m_conn_handle = BLE_CONN_HANDLE_INVALID;
      break;
#endif
    case PM_EVT_PEERS_DELETE_SUCCEEDED:
      advertising_start();
      break;
    default:
      break;
  }
}

static void stack_and_services_init(void) {
  APP_ERROR_CHECK(nrf_sdh_enable_request());
  uint32_t ram_start = 0;
  APP_ERROR_CHECK(nrf_sdh_ble_default_cfg_set(APP_BLE_CONN_CFG_TAG, &ram_start));
  APP_ERROR_CHECK(nrf_sdh_ble_enable(&ram_start));
  NRF_SDH_BLE_OBSERVER(m_ble_observer, APP_BLE_OBSERVER_PRIO, ble_evt_handler, NULL);

  ble_gap_conn_sec_mode_t sec_mode;
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&sec_mode);
  APP_ERROR_CHECK(sd_ble_gap_device_name_set(&sec_mode, (const uint8_t*)DEVICE_NAME, (uint16_t)strlen(DEVICE_NAME)));
  ble_gap_conn_params_t cp;
  memset(&cp, 0, sizeof cp);
  cp.min_conn_interval = MSEC_TO_UNITS(20, UNIT_1_25_MS);
  cp.max_conn_interval = MSEC_TO_UNITS(75, UNIT_1_25_MS);
  cp.conn_sup_timeout = MSEC_TO_UNITS(4000, UNIT_10_MS);
  APP_ERROR_CHECK(sd_ble_gap_ppcp_set(&cp));

  APP_ERROR_CHECK(nrf_ble_gatt_init(&m_gatt, NULL));
  APP_ERROR_CHECK(nrf_ble_gatt_att_mtu_periph_set(&m_gatt, NRF_SDH_BLE_GATT_MAX_MTU_SIZE));

  nrf_ble_qwr_init_t qwr_init;
  memset(&qwr_init, 0, sizeof qwr_init);
  APP_ERROR_CHECK(nrf_ble_qwr_init(&m_qwr, &qwr_init));
  ble_nus_init_t nus_init;
  memset(&nus_init, 0, sizeof nus_init);
  nus_init.data_handler = nus_data_handler;
  APP_ERROR_CHECK(ble_nus_init(&m_nus, &nus_init));

  static ble_uuid_t m_adv_uuids[] = {{BLE_UUID_NUS_SERVICE, BLE_UUID_TYPE_VENDOR_BEGIN}};
  ble_advertising_init_t init;
  memset(&init, 0, sizeof(init));
  init.advdata.name_type = BLE_ADVDATA_FULL_NAME;
  init.advdata.flags = BLE_GAP_ADV_FLAGS_LE_ONLY_GENERAL_DISC_MODE;
  init.srdata.uuids_complete.uuid_cnt = 1;
  init.srdata.uuids_complete.p_uuids = m_adv_uuids;
  init.config.ble_adv_fast_enabled = true;
  init.config.ble_adv_fast_interval = 64;
  APP_ERROR_CHECK(ble_advertising_init(&m_advertising, &init));
  ble_advertising_conn_cfg_tag_set(&m_advertising, APP_BLE_CONN_CFG_TAG);
}

static void peer_manager_init(void) {
  ble_gap_sec_params_t sec_param;
  APP_ERROR_CHECK(pm_init());
  memset(&sec_param, 0, sizeof(ble_gap_sec_params_t));
  sec_param.bond = SEC_PARAM_BOND;
  sec_param.mitm = SEC_PARAM_MITM;
  sec_param.lesc = SEC_PARAM_LESC;
  sec_param.keypress = SEC_PARAM_KEYPRESS;
  sec_param.io_caps = SEC_PARAM_IO_CAPABILITIES;
  sec_param.oob = SEC_PARAM_OOB;
  sec_param.min_key_size = SEC_PARAM_MIN_KEY_SIZE;
  sec_param.max_key_size = SEC_PARAM_MAX_KEY_SIZE;
  sec_param.kdist_own.enc = 1;
  sec_param.kdist_own.id = 1;
  sec_param.kdist_peer.enc = 1;
  sec_param.kdist_peer.id = 1;
  APP_ERROR_CHECK(pm_sec_params_set(&sec_param));
  APP_ERROR_CHECK(pm_register(pm_evt_handler));
}

int main(void) {
  APP_ERROR_CHECK(NRF_LOG_INIT(NULL));
  NRF_LOG_DEFAULT_BACKENDS_INIT();
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(app_timer_create(&m_lock_timer, APP_TIMER_MODE_SINGLE_SHOT, lock_handler));
  APP_ERROR_CHECK(nrf_pwr_mgmt_init());
  stack_and_services_init();
  peer_manager_init();
  advertising_start();
  if (SEC_LOCK_MS) APP_ERROR_CHECK(app_timer_start(m_lock_timer, APP_TIMER_TICKS(SEC_LOCK_MS), NULL));
  for (;;) {
    if (SEC_LOCK_MS) {
      // Profile B never sleeps, and from the lock on has no security parameters.
      if (m_locked) (void)pm_sec_params_set(NULL);
      (void)NRF_LOG_PROCESS();
    } else if (!NRF_LOG_PROCESS()) {
      nrf_pwr_mgmt_run();
    }
  }
}
