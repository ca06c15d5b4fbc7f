// The BLE stack and the GATT server the app talks to: SoftDevice enabling, GAP name and
// preferred connection parameters, the ATT MTU, the queued-write module and the NUS, the
// connection-parameter negotiation, and the common handling of the stack's events.
#include <stdio.h>
#include <string.h>

#include "app_error.h"
#include "app_timer.h"
#include "app_util.h"
#include "ble.h"
#include "ble_conn_params.h"
#include "ble_hci.h"
#include "ble_nus.h"
#include "frame/frame.h"
#include "frame/frame_internal.h"
#include "nrf_ble_gatt.h"
#include "nrf_ble_qwr.h"
#include "nrf_log.h"
#include "nrf_sdh.h"
#include "nrf_sdh_ble.h"

#define APP_BLE_CONN_CFG_TAG 1
#define APP_BLE_OBSERVER_PRIO 3

#define MIN_CONN_INTERVAL MSEC_TO_UNITS(20, UNIT_1_25_MS)
#define MAX_CONN_INTERVAL MSEC_TO_UNITS(75, UNIT_1_25_MS)
#define SLAVE_LATENCY 0
#define CONN_SUP_TIMEOUT MSEC_TO_UNITS(4000, UNIT_10_MS)
#define FIRST_CONN_PARAMS_UPDATE_DELAY APP_TIMER_TICKS(5000)
#define NEXT_CONN_PARAMS_UPDATE_DELAY APP_TIMER_TICKS(30000)
#define MAX_CONN_PARAMS_UPDATE_COUNT 3

// The payload of a link that has not exchanged its ATT MTU yet.
#define NUS_DATA_LEN_DEFAULT (BLE_GATT_ATT_MTU_DEFAULT - OPCODE_LENGTH - HANDLE_LENGTH)

NRF_BLE_GATT_DEF(m_gatt);
NRF_BLE_QWR_DEF(m_qwr);
BLE_NUS_DEF(m_nus, NRF_SDH_BLE_TOTAL_LINK_COUNT);

uint16_t m_conn_handle = BLE_CONN_HANDLE_INVALID;
bool pairing_state = false;
uint16_t m_ble_nus_max_data_len = NUS_DATA_LEN_DEFAULT;

static void ble_evt_handler(ble_evt_t const* p_ble_evt, void* p_context);

void ble_stack_init(void) {
  ret_code_t err_code;

  err_code = nrf_sdh_enable_request();
  APP_ERROR_CHECK(err_code);

  uint32_t ram_start = 0;
  err_code = nrf_sdh_ble_default_cfg_set(APP_BLE_CONN_CFG_TAG, &ram_start);
  APP_ERROR_CHECK(err_code);

  err_code = nrf_sdh_ble_enable(&ram_start);
  APP_ERROR_CHECK(err_code);

  NRF_SDH_BLE_OBSERVER(m_ble_observer, APP_BLE_OBSERVER_PRIO, ble_evt_handler, NULL);
}

void gap_params_init(void) {
  uint32_t err_code;
  ble_gap_conn_sec_mode_t sec_mode;
  ble_gap_conn_params_t gap_conn_params;

  // Nothing of these products renames the device, and an open write permission would let any
  // central in range rename it without pairing, so the name is read-only over the air.
  BLE_GAP_CONN_SEC_MODE_SET_NO_ACCESS(&sec_mode);
  err_code = sd_ble_gap_device_name_set(&sec_mode, (const uint8_t*)DEVICE_NAME, (uint16_t)strlen(DEVICE_NAME));
  APP_ERROR_CHECK(err_code);

  memset(&gap_conn_params, 0, sizeof(gap_conn_params));
  gap_conn_params.min_conn_interval = MIN_CONN_INTERVAL;
  gap_conn_params.max_conn_interval = MAX_CONN_INTERVAL;
  gap_conn_params.slave_latency = SLAVE_LATENCY;
  gap_conn_params.conn_sup_timeout = CONN_SUP_TIMEOUT;

  err_code = sd_ble_gap_ppcp_set(&gap_conn_params);
  APP_ERROR_CHECK(err_code);
}

void gatt_evt_handler(nrf_ble_gatt_t* p_gatt, nrf_ble_gatt_evt_t const* p_evt) {
  UNUSED_PARAMETER(p_gatt);
  if ((m_conn_handle == p_evt->conn_handle) && (p_evt->evt_id == NRF_BLE_GATT_EVT_ATT_MTU_UPDATED)) {
    m_ble_nus_max_data_len = (uint16_t)(p_evt->params.att_mtu_effective - OPCODE_LENGTH - HANDLE_LENGTH);
    NRF_LOG_INFO("Data len is set to 0x%X(%d)", (unsigned)m_ble_nus_max_data_len, (int)m_ble_nus_max_data_len);
  }
}

void gatt_init(void) {
  ret_code_t err_code;

  err_code = nrf_ble_gatt_init(&m_gatt, gatt_evt_handler);
  APP_ERROR_CHECK(err_code);

  err_code = nrf_ble_gatt_att_mtu_periph_set(&m_gatt, NRF_SDH_BLE_GATT_MAX_MTU_SIZE);
  APP_ERROR_CHECK(err_code);
}

// The module's errors come from its replies to the link's ATT requests.
static void nrf_qwr_error_handler(uint32_t nrf_error) {
  if (!link_gone(nrf_error, LINK_GATT)) {
    APP_ERROR_HANDLER(nrf_error);
  }
}

// One NUS characteristic, with the value's write permission given.
static uint32_t nus_char_add(ble_nus_t* p_nus, uint16_t uuid, ble_gatts_char_md_t const* p_char_md,
                             ble_gap_conn_sec_mode_t write_perm, uint16_t max_len, ble_gatts_char_handles_t* p_handles) {
  ble_uuid_t char_uuid = {uuid, p_nus->uuid_type};
  ble_gatts_attr_md_t attr_md;
  ble_gatts_attr_t attr_char_value;

  memset(&attr_md, 0, sizeof(attr_md));
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&attr_md.read_perm);
  attr_md.write_perm = write_perm;
  attr_md.vloc = BLE_GATTS_VLOC_STACK;
  attr_md.vlen = 1;

  memset(&attr_char_value, 0, sizeof(attr_char_value));
  attr_char_value.p_uuid = &char_uuid;
  attr_char_value.p_attr_md = &attr_md;
  attr_char_value.init_len = sizeof(uint8_t);
  attr_char_value.max_len = max_len;
  return sd_ble_gatts_characteristic_add(p_nus->service_handle, p_char_md, &attr_char_value, p_handles);
}

// The NUS as ble_nus_init sets it up, except that its RX characteristic takes writes only over a
// link encrypted with MITM protection. The stack answers a write from any other link with
// Insufficient Authentication, which makes a phone pair and tells its app that the command did
// not arrive, where an open characteristic would report success for a command the product then
// drops. The module's observer and ble_nus_data_send work on the instance filled in here as on
// one that ble_nus_init filled in.
static uint32_t nus_init_mitm_rx(ble_nus_t* p_nus, ble_nus_init_t const* p_nus_init) {
  uint32_t err_code;
  ble_uuid128_t nus_base_uuid = NUS_BASE_UUID;
  ble_uuid_t service_uuid;
  ble_gatts_char_md_t char_md;
  ble_gatts_attr_md_t cccd_md;
  ble_gap_conn_sec_mode_t write_perm;

  p_nus->data_handler = p_nus_init->data_handler;
  err_code = sd_ble_uuid_vs_add(&nus_base_uuid, &p_nus->uuid_type);
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }
  service_uuid.type = p_nus->uuid_type;
  service_uuid.uuid = BLE_UUID_NUS_SERVICE;
  err_code = sd_ble_gatts_service_add(BLE_GATTS_SRVC_TYPE_PRIMARY, &service_uuid, &p_nus->service_handle);
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }

  memset(&char_md, 0, sizeof(char_md));
  char_md.char_props.write = 1;
  char_md.char_props.write_wo_resp = 1;
  BLE_GAP_CONN_SEC_MODE_SET_ENC_WITH_MITM(&write_perm);
  err_code = nus_char_add(p_nus, BLE_UUID_NUS_RX_CHARACTERISTIC, &char_md, write_perm, BLE_NUS_MAX_RX_CHAR_LEN,
                          &p_nus->rx_handles);
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }

  // TX is the module's own: reports go to every central that enables them.
  memset(&cccd_md, 0, sizeof(cccd_md));
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&cccd_md.read_perm);
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&cccd_md.write_perm);
  cccd_md.vloc = BLE_GATTS_VLOC_STACK;
  memset(&char_md, 0, sizeof(char_md));
  char_md.char_props.notify = 1;
  char_md.p_cccd_md = &cccd_md;
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&write_perm);
  return nus_char_add(p_nus, BLE_UUID_NUS_TX_CHARACTERISTIC, &char_md, write_perm, BLE_NUS_MAX_TX_CHAR_LEN,
                      &p_nus->tx_handles);
}

void services_init(void) {
  uint32_t err_code;
  nrf_ble_qwr_init_t qwr_init;
  ble_nus_init_t nus_init;

  memset(&qwr_init, 0, sizeof(qwr_init));
  qwr_init.error_handler = nrf_qwr_error_handler;
  err_code = nrf_ble_qwr_init(&m_qwr, &qwr_init);
  APP_ERROR_CHECK(err_code);

  memset(&nus_init, 0, sizeof(nus_init));
  nus_init.data_handler = nus_data_handler;
  if (FRAME_NUS_RX_MITM) {
    err_code = nus_init_mitm_rx(&m_nus, &nus_init);
  } else {
    err_code = ble_nus_init(&m_nus, &nus_init);
  }
  APP_ERROR_CHECK(err_code);
}

// The frame has asked the stack to end the current link, or found it ending already: until the
// next connection, a GAP call that the stack refuses as out of state meets that end.
static bool m_link_ending;

bool link_gone(uint32_t err_code, link_call_t call) {
  switch (err_code) {
    case BLE_ERROR_INVALID_CONN_HANDLE:
      return true;
    case NRF_ERROR_TIMEOUT:
      // The GATT time-out's event ends the link; until then the link carries nothing.
      return call == LINK_GATT;
    case NRF_ERROR_INVALID_STATE:
      if (call == LINK_GAP) {
        return (m_conn_handle == BLE_CONN_HANDLE_INVALID) || m_link_ending;
      }
      return call == LINK_DISCONNECT;
    default:
      return false;
  }
}

uint32_t link_disconnect(uint16_t conn_handle, uint8_t hci_status_code) {
  uint32_t err_code = sd_ble_gap_disconnect(conn_handle, hci_status_code);
  if ((err_code == NRF_SUCCESS) || link_gone(err_code, LINK_DISCONNECT)) {
    m_link_ending = true;
    return NRF_SUCCESS;
  }
  return err_code;
}

uint32_t nus_send(uint8_t* p_data, uint16_t* p_length) {
  uint32_t err_code = ble_nus_data_send(&m_nus, p_data, p_length, m_conn_handle);
  // A closed link whose disconnection event has not been handled yet is no link, as it is
  // once the event has been handled.
  if (link_gone(err_code, LINK_GATT)) {
    return NRF_ERROR_NOT_FOUND;
  }
  return err_code;
}

uint32_t nus_notify(uint8_t* p_data, uint16_t length) {
  uint32_t err_code = nus_send(p_data, &length);
  if ((err_code != NRF_ERROR_NOT_FOUND) && (err_code != NRF_ERROR_INVALID_STATE) &&
      (err_code != NRF_ERROR_RESOURCES)) {
    APP_ERROR_CHECK(err_code);
  }
  return err_code;
}

uint32_t nus_notify_queued(uint8_t* p_data, uint16_t length) {
  uint32_t err_code;
  do {
    // The stack may rewrite the length, so every try starts from the text's own.
    err_code = nus_notify(p_data, length);
  } while (err_code == NRF_ERROR_RESOURCES);
  return err_code;
}

char const* nus_rx_text(ble_nus_evt_t const* p_evt, uint8_t string_buffer[NUS_TEXT_BUFFER_SIZE]) {
  if (p_evt->type != BLE_NUS_EVT_RX_DATA) {
    return NULL;
  }
  uint16_t length = p_evt->params.rx_data.length;
  if (length > BLE_NUS_MAX_DATA_LEN) {
    return NULL;
  }
  memcpy(string_buffer, p_evt->params.rx_data.p_data, length);
  string_buffer[length] = 0;
  return (char const*)string_buffer;
}

static void on_conn_params_evt(ble_conn_params_evt_t* p_evt) {
  if (p_evt->evt_type == BLE_CONN_PARAMS_EVT_FAILED) {
    uint32_t err_code = link_disconnect(m_conn_handle, BLE_HCI_CONN_INTERVAL_UNACCEPTABLE);
    APP_ERROR_CHECK(err_code);
  }
}

// The module's errors come from its own timer and from its requests on the link, which the
// stack refuses with NRF_ERROR_INVALID_STATE while it is ending the link. From the timer that
// code is a fault, so it is taken for the link's end only while the link is gone or ending.
static void conn_params_error_handler(uint32_t nrf_error) {
  if (!link_gone(nrf_error, LINK_GAP)) {
    APP_ERROR_HANDLER(nrf_error);
  }
}

void conn_params_init(void) {
  uint32_t err_code;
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

  err_code = ble_conn_params_init(&cp_init);
  APP_ERROR_CHECK(err_code);
}

static void on_connected(ble_gap_evt_t const* p_gap_evt) {
  // A new link carries the default ATT MTU until its own exchange completes; the previous
  // link's larger payload would make the stack cut the bridge's longer lines.
  m_ble_nus_max_data_len = NUS_DATA_LEN_DEFAULT;
  m_link_ending = false;

  on_connected_first();
  NRF_LOG_INFO("Connected");
  on_connected_after_log();
  if (FRAME_HAS_PAIRING_STATE) {
    pairing_state = true;
  }
  printf("Pairing Success!\n");
  on_connected_before_handle();
  m_conn_handle = p_gap_evt->conn_handle;
  uint32_t err_code = nrf_ble_qwr_conn_handle_assign(&m_qwr, m_conn_handle);
  APP_ERROR_CHECK(err_code);
}

static void on_disconnected(void) {
  NRF_LOG_INFO("Disconnected");
  printf("Disconnected\n");
  if (FRAME_HAS_PAIRING_STATE) {
    pairing_state = false;
  }
  on_disconnected_before_handle();
  m_conn_handle = BLE_CONN_HANDLE_INVALID;
  on_disconnected_last();
}

static void on_auth_status(ble_gap_evt_auth_status_t const* p_status) {
  uint8_t kdist_own;
  uint8_t kdist_peer;
  memcpy(&kdist_own, &p_status->kdist_own, sizeof(kdist_own));
  memcpy(&kdist_peer, &p_status->kdist_peer, sizeof(kdist_peer));
  NRF_LOG_INFO("BLE_GAP_EVT_AUTH_STATUS: status=0x%x bond=0x%x lv4: %d kdist_own:0x%x kdist_peer:0x%x",
               (unsigned)p_status->auth_status, (unsigned)p_status->bonded, (int)p_status->sm1_levels.lv4,
               (unsigned)kdist_own, (unsigned)kdist_peer);
}

static void ble_evt_handler(ble_evt_t const* p_ble_evt, void* p_context) {
  uint32_t err_code;
  UNUSED_PARAMETER(p_context);

  on_ble_evt_first(p_ble_evt);

  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED:
      on_connected(&p_ble_evt->evt.gap_evt);
      break;

    case BLE_GAP_EVT_DISCONNECTED:
      on_disconnected();
      break;

    case BLE_GAP_EVT_PHY_UPDATE_REQUEST: {
      ble_gap_phys_t const phys = {BLE_GAP_PHY_AUTO, BLE_GAP_PHY_AUTO};
      err_code = sd_ble_gap_phy_update(p_ble_evt->evt.gap_evt.conn_handle, &phys);
      LINK_ERROR_CHECK(err_code, LINK_GAP);
      break;
    }

    case BLE_GATTC_EVT_TIMEOUT:
      err_code = link_disconnect(p_ble_evt->evt.gattc_evt.conn_handle, BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION);
      APP_ERROR_CHECK(err_code);
      break;

    case BLE_GATTS_EVT_TIMEOUT:
      err_code = link_disconnect(p_ble_evt->evt.gatts_evt.conn_handle, BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION);
      APP_ERROR_CHECK(err_code);
      break;

    case BLE_GAP_EVT_LESC_DHKEY_REQUEST:
      NRF_LOG_INFO("BLE_GAP_EVT_LESC_DHKEY_REQUEST");
      break;

    case BLE_GAP_EVT_AUTH_STATUS:
      on_auth_status(&p_ble_evt->evt.gap_evt.params.auth_status);
      break;

    default:
      on_ble_evt_other(p_ble_evt);
      break;
  }
}
