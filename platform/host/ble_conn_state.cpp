// The connection state module: the record of the one link, kept by its observer at level 0.
#include "ble_conn_state.h"

#include "sim/hooks.h"
#include "sim/sdh.h"

namespace {

struct Record {
  bool valid = false;
  uint16_t handle = BLE_CONN_HANDLE_INVALID;
  uint8_t role = BLE_GAP_ROLE_INVALID;
  bool encrypted = false;
  bool mitm = false;
  bool lesc = false;
};

Record r;

bool known(uint16_t conn_handle) { return r.valid && conn_handle == r.handle && conn_handle != BLE_CONN_HANDLE_INVALID; }

void on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  const ble_gap_evt_t& g = p_ble_evt->evt.gap_evt;
  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED:
      r = Record{};
      r.valid = true;
      r.handle = g.conn_handle;
      r.role = g.params.connected.role;
      break;
    case BLE_GAP_EVT_DISCONNECTED:
      if (g.conn_handle == r.handle) r = Record{};
      break;
    case BLE_GAP_EVT_CONN_SEC_UPDATE:
      if (known(g.conn_handle)) {
        uint8_t lv = g.params.conn_sec_update.conn_sec.sec_mode.lv;
        r.encrypted = lv >= 2;
        r.mitm = lv >= 3;
        r.lesc = lv >= 4;
      }
      break;
    default:
      break;
  }
}

sim::sdh::HostBleObserver observer(BLE_CONN_STATE_BLE_OBSERVER_PRIO, 0, on_ble_evt, "ble_conn_state");
sim::HookRegistrar registrar(nullptr, [] { r = Record{}; }, nullptr);

}  // namespace

extern "C" {

void ble_conn_state_init(void) {}
bool ble_conn_state_valid(uint16_t conn_handle) { return known(conn_handle); }
uint8_t ble_conn_state_role(uint16_t conn_handle) { return known(conn_handle) ? r.role : BLE_GAP_ROLE_INVALID; }
ble_conn_state_status_t ble_conn_state_status(uint16_t conn_handle) {
  if (conn_handle == BLE_CONN_HANDLE_INVALID) return BLE_CONN_STATUS_INVALID;
  return known(conn_handle) ? BLE_CONN_STATUS_CONNECTED : BLE_CONN_STATUS_DISCONNECTED;
}
bool ble_conn_state_encrypted(uint16_t conn_handle) { return known(conn_handle) && r.encrypted; }
bool ble_conn_state_mitm_protected(uint16_t conn_handle) { return known(conn_handle) && r.mitm; }
bool ble_conn_state_lesc(uint16_t conn_handle) { return known(conn_handle) && r.lesc; }
uint32_t ble_conn_state_conn_count(void) { return r.valid ? 1 : 0; }
uint32_t ble_conn_state_peripheral_conn_count(void) { return r.valid && r.role == BLE_GAP_ROLE_PERIPH ? 1 : 0; }
uint32_t ble_conn_state_central_conn_count(void) { return r.valid && r.role == BLE_GAP_ROLE_CENTRAL ? 1 : 0; }
uint16_t ble_conn_state_conn_idx(uint16_t conn_handle) { return known(conn_handle) ? 0 : BLE_CONN_STATE_CONN_IDX_INVALID; }

}  // extern "C"
