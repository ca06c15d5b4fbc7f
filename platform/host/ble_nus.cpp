// The Nordic UART Service.
#include "ble_nus.h"

#include <cstring>

#include "sim/kernel.h"

using sim::kernel;

namespace {

ble_nus_client_context_t* context(ble_nus_t* p, uint16_t conn_handle) {
  void* ctx = nullptr;
  if (blcm_link_ctx_get(p->p_link_ctx_storage, conn_handle, &ctx) != NRF_SUCCESS) return nullptr;
  return static_cast<ble_nus_client_context_t*>(ctx);
}

void notify_app(ble_nus_t* p, ble_nus_evt_type_t type, uint16_t conn, ble_nus_client_context_t* ctx) {
  if (!p->data_handler) return;
  ble_nus_evt_t e{};
  e.type = type;
  e.p_nus = p;
  e.conn_handle = conn;
  e.p_link_ctx = ctx;
  p->data_handler(&e);
}

void on_connect(ble_nus_t* p, uint16_t conn) {
  ble_nus_client_context_t* ctx = context(p, conn);
  if (!ctx) return;
  // A new link starts with notifications off unless the bonded central's stored CCCD says on.
  ctx->is_notification_enabled = false;
  uint8_t cccd[BLE_CCCD_VALUE_LEN] = {0, 0};
  ble_gatts_value_t v{sizeof cccd, 0, cccd};
  if (sd_ble_gatts_value_get(conn, p->tx_handles.cccd_handle, &v) == NRF_SUCCESS && v.len == 2 &&
      ble_srv_is_notification_enabled(cccd)) {
    ctx->is_notification_enabled = true;
    notify_app(p, BLE_NUS_EVT_COMM_STARTED, conn, ctx);
  }
}

void on_write(ble_nus_t* p, const ble_gatts_evt_t& g) {
  const ble_gatts_evt_write_t& w = g.params.write;
  ble_nus_client_context_t* ctx = context(p, g.conn_handle);
  if (w.handle == p->tx_handles.cccd_handle && w.len == 2) {
    if (!ctx) return;
    ctx->is_notification_enabled = ble_srv_is_notification_enabled(w.data);
    notify_app(p, ctx->is_notification_enabled ? BLE_NUS_EVT_COMM_STARTED : BLE_NUS_EVT_COMM_STOPPED, g.conn_handle, ctx);
  } else if (w.handle == p->rx_handles.value_handle && p->data_handler) {
    ble_nus_evt_t e{};
    e.type = BLE_NUS_EVT_RX_DATA;
    e.p_nus = p;
    e.conn_handle = g.conn_handle;
    e.p_link_ctx = ctx;
    e.params.rx_data.p_data = w.data;
    e.params.rx_data.length = w.len;
    p->data_handler(&e);
  }
}

uint32_t add_char(ble_nus_t* p, uint16_t uuid, bool rx, ble_gatts_char_handles_t* handles) {
  ble_gatts_char_md_t md{};
  ble_gatts_attr_md_t cccd_md{};
  if (rx) {
    md.char_props.write = 1;
    md.char_props.write_wo_resp = 1;
  } else {
    md.char_props.notify = 1;
    BLE_GAP_CONN_SEC_MODE_SET_OPEN(&cccd_md.read_perm);
    BLE_GAP_CONN_SEC_MODE_SET_OPEN(&cccd_md.write_perm);
    cccd_md.vloc = BLE_GATTS_VLOC_STACK;
    md.p_cccd_md = &cccd_md;
  }
  ble_uuid_t u{uuid, p->uuid_type};
  ble_gatts_attr_md_t attr_md{};
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&attr_md.read_perm);
  BLE_GAP_CONN_SEC_MODE_SET_OPEN(&attr_md.write_perm);
  attr_md.vloc = BLE_GATTS_VLOC_STACK;
  attr_md.vlen = 1;
  ble_gatts_attr_t value{};
  value.p_uuid = &u;
  value.p_attr_md = &attr_md;
  value.init_len = 1;
  value.max_len = rx ? BLE_NUS_MAX_RX_CHAR_LEN : BLE_NUS_MAX_TX_CHAR_LEN;
  return sd_ble_gatts_characteristic_add(p->service_handle, &md, &value, handles);
}

}  // namespace

extern "C" {

uint32_t ble_nus_init(ble_nus_t* p_nus, ble_nus_init_t const* p_nus_init) {
  kernel().call(__func__);
  if (!p_nus || !p_nus_init) return NRF_ERROR_NULL;
  p_nus->data_handler = p_nus_init->data_handler;
  ble_uuid128_t base = NUS_BASE_UUID;
  uint32_t err = sd_ble_uuid_vs_add(&base, &p_nus->uuid_type);
  if (err != NRF_SUCCESS) return err;
  ble_uuid_t service{BLE_UUID_NUS_SERVICE, p_nus->uuid_type};
  err = sd_ble_gatts_service_add(BLE_GATTS_SRVC_TYPE_PRIMARY, &service, &p_nus->service_handle);
  if (err != NRF_SUCCESS) return err;
  err = add_char(p_nus, BLE_UUID_NUS_RX_CHARACTERISTIC, true, &p_nus->rx_handles);
  if (err != NRF_SUCCESS) return err;
  return add_char(p_nus, BLE_UUID_NUS_TX_CHARACTERISTIC, false, &p_nus->tx_handles);
}

uint32_t ble_nus_data_send(ble_nus_t* p_nus, uint8_t* p_data, uint16_t* p_length, uint16_t conn_handle) {
  kernel().call(__func__);
  if (!p_nus) return NRF_ERROR_NULL;
  ble_nus_client_context_t* ctx = conn_handle == BLE_CONN_HANDLE_INVALID ? nullptr : context(p_nus, conn_handle);
  if (!ctx) return NRF_ERROR_NOT_FOUND;
  if (!ctx->is_notification_enabled) return NRF_ERROR_INVALID_STATE;
  if (*p_length > BLE_NUS_MAX_DATA_LEN) return NRF_ERROR_INVALID_PARAM;
  ble_gatts_hvx_params_t hvx{};
  hvx.handle = p_nus->tx_handles.value_handle;
  hvx.type = BLE_GATT_HVX_NOTIFICATION;
  hvx.offset = 0;
  hvx.p_len = p_length;
  hvx.p_data = p_data;
  return sd_ble_gatts_hvx(conn_handle, &hvx);
}

void ble_nus_on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context) {
  auto* p = static_cast<ble_nus_t*>(p_context);
  if (!p || !p_ble_evt) return;
  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED:
      on_connect(p, p_ble_evt->evt.gap_evt.conn_handle);
      break;
    case BLE_GATTS_EVT_WRITE:
      on_write(p, p_ble_evt->evt.gatts_evt);
      break;
    case BLE_GATTS_EVT_HVN_TX_COMPLETE: {
      ble_nus_client_context_t* ctx = context(p, p_ble_evt->evt.gatts_evt.conn_handle);
      if (ctx && ctx->is_notification_enabled) {
        notify_app(p, BLE_NUS_EVT_TX_RDY, p_ble_evt->evt.gatts_evt.conn_handle, ctx);
      }
      break;
    }
    default:
      break;
  }
}

}  // extern "C"
