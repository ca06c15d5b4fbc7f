// The queued-write module without queued-write attributes: it refuses every queued write.
#include "nrf_ble_qwr.h"

#include "sim/kernel.h"

using sim::kernel;

namespace {

constexpr uint8_t kInitialized = 0xDE;

void user_mem_reply(nrf_ble_qwr_t* p) {
  uint32_t err = sd_ble_user_mem_reply(p->conn_handle, nullptr);
  if (err == NRF_SUCCESS || err == BLE_ERROR_INVALID_CONN_HANDLE) {
    // A link that has ended meanwhile needs no answer.
    p->is_user_mem_reply_pending = false;
  } else if (err == NRF_ERROR_BUSY) {
    // The stack takes the answer later; it is repeated with the next event.
    p->is_user_mem_reply_pending = true;
  } else if (p->error_handler) {
    p->is_user_mem_reply_pending = false;
    p->error_handler(err);
  }
}

void on_authorize(nrf_ble_qwr_t* p, const ble_gatts_evt_rw_authorize_request_t& r) {
  if (r.type != BLE_GATTS_AUTHORIZE_TYPE_WRITE) return;
  uint8_t op = r.request.write.op;
  if (op != BLE_GATTS_OP_PREP_WRITE_REQ && op != BLE_GATTS_OP_EXEC_WRITE_REQ_NOW &&
      op != BLE_GATTS_OP_EXEC_WRITE_REQ_CANCEL) {
    return;
  }
  ble_gatts_rw_authorize_reply_params_t reply{};
  reply.type = BLE_GATTS_AUTHORIZE_TYPE_WRITE;
  reply.params.write.gatt_status =
      op == BLE_GATTS_OP_EXEC_WRITE_REQ_CANCEL ? BLE_GATT_STATUS_SUCCESS : NRF_BLE_QWR_REJ_REQUEST_ERR_CODE;
  reply.params.write.update = op == BLE_GATTS_OP_EXEC_WRITE_REQ_CANCEL ? 1 : 0;
  uint32_t err = sd_ble_gatts_rw_authorize_reply(p->conn_handle, &reply);
  if (err != NRF_SUCCESS && err != BLE_ERROR_INVALID_CONN_HANDLE && p->error_handler) p->error_handler(err);
}

}  // namespace

extern "C" {

ret_code_t nrf_ble_qwr_init(nrf_ble_qwr_t* p_qwr, nrf_ble_qwr_init_t const* p_qwr_init) {
  kernel().call(__func__);
  if (!p_qwr || !p_qwr_init) return NRF_ERROR_NULL;
  if (p_qwr->initialized == kInitialized) return NRF_ERROR_INVALID_STATE;
  p_qwr->initialized = kInitialized;
  p_qwr->error_handler = p_qwr_init->error_handler;
  p_qwr->conn_handle = BLE_CONN_HANDLE_INVALID;
  p_qwr->is_user_mem_reply_pending = false;
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t nrf_ble_qwr_conn_handle_assign(nrf_ble_qwr_t* p_qwr, uint16_t conn_handle) {
  kernel().call(__func__);
  if (!p_qwr) return NRF_ERROR_NULL;
  if (p_qwr->initialized != kInitialized) return NRF_ERROR_INVALID_STATE;
  p_qwr->conn_handle = conn_handle;
  kernel().touch();
  return NRF_SUCCESS;
}

void nrf_ble_qwr_on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context) {
  auto* p = static_cast<nrf_ble_qwr_t*>(p_context);
  if (!p || p->initialized != kInitialized) return;
  uint16_t conn = p_ble_evt->evt.gatts_evt.conn_handle;
  if (conn != p->conn_handle) return;
  if (p->is_user_mem_reply_pending) user_mem_reply(p);
  switch (p_ble_evt->header.evt_id) {
    case BLE_EVT_USER_MEM_REQUEST:
      user_mem_reply(p);
      break;
    case BLE_GATTS_EVT_RW_AUTHORIZE_REQUEST:
      on_authorize(p, p_ble_evt->evt.gatts_evt.params.authorize_request);
      break;
    case BLE_GAP_EVT_DISCONNECTED:
      p->conn_handle = BLE_CONN_HANDLE_INVALID;
      p->is_user_mem_reply_pending = false;
      break;
    default:
      break;
  }
}

}  // extern "C"
