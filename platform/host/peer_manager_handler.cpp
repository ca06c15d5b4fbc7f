// The peer manager's standard event handling.
#include "peer_manager_handler.h"

#include "app_error.h"
#include "ble_conn_state.h"
#include "nrf_log.h"
#include "pm_storage.h"
#include "sim/hooks.h"
#include "sim/kernel.h"
#include "sim/peer_manager_internal.h"

using sim::kernel;

namespace {

constexpr const char* kModule = "peer_manager_handler";

struct State {
  bool flash_cleaning = false;
};

State s;
sim::HookRegistrar registrar(nullptr, [] { s = State{}; }, nullptr);

void info(const char* fmt, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
  nrf_log_frontend_std(NRF_LOG_SEVERITY_INFO, kModule, fmt, a, b, c, d);
}

// Errors that only mean the link is already being secured, gone, or cannot be secured now.
bool tolerated(ret_code_t err) {
  return err == NRF_SUCCESS || err == NRF_ERROR_INVALID_STATE || err == NRF_ERROR_BUSY ||
         err == NRF_ERROR_NOT_SUPPORTED || err == NRF_ERROR_TIMEOUT || err == BLE_ERROR_INVALID_CONN_HANDLE;
}

void secure(uint16_t conn_handle) {
  ret_code_t err = pm_conn_secure(conn_handle, false);
  if (!tolerated(err)) APP_ERROR_HANDLER(err);
}

void rank_highest(pm_peer_id_t peer_id) {
  ret_code_t err = pm_peer_rank_highest(peer_id);
  if (err != NRF_SUCCESS && err != NRF_ERROR_BUSY && err != NRF_ERROR_INVALID_PARAM) APP_ERROR_HANDLER(err);
}

}  // namespace

extern "C" {

void pm_handler_pm_evt_log(pm_evt_t const* p_pm_evt) {
  kernel().call(__func__);
  const pm_evt_t& e = *p_pm_evt;
  uint32_t role = ble_conn_state_role(e.conn_handle);
  switch (e.evt_id) {
    case PM_EVT_BONDED_PEER_CONNECTED:
      info("Connected to a previously bonded device.");
      break;
    case PM_EVT_CONN_SEC_SUCCEEDED:
      info("Connection secured: role: %d, conn_handle: 0x%x, procedure: %d.", role, e.conn_handle,
           e.params.conn_sec_succeeded.procedure);
      break;
    case PM_EVT_CONN_SEC_FAILED:
      info("Connection security failed: role: %d, conn_handle: 0x%x, procedure: %d, error: %d", role, e.conn_handle,
           e.params.conn_sec_failed.procedure, e.params.conn_sec_failed.error);
      break;
    case PM_EVT_STORAGE_FULL:
      info("Flash storage is full");
      break;
    case PM_EVT_PEERS_DELETE_SUCCEEDED:
      info("All peers deleted.");
      break;
    default:
      break;
  }
}

void pm_handler_on_pm_evt(pm_evt_t const* p_pm_evt) {
  kernel().call(__func__);
  if (!p_pm_evt) return;
  pm_handler_pm_evt_log(p_pm_evt);
  switch (p_pm_evt->evt_id) {
    case PM_EVT_BONDED_PEER_CONNECTED:
      if (!ble_conn_state_encrypted(p_pm_evt->conn_handle)) secure(p_pm_evt->conn_handle);
      break;
    case PM_EVT_ERROR_UNEXPECTED:
      nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, kModule, "Asserting.");
      APP_ERROR_HANDLER(p_pm_evt->params.error_unexpected.error);
      break;
    default:
      break;
  }
}

void pm_handler_flash_clean_on_return(void) { kernel().call(__func__); }

void pm_handler_flash_clean(pm_evt_t const* p_pm_evt) {
  kernel().call(__func__);
  if (!p_pm_evt) return;
  switch (p_pm_evt->evt_id) {
    case PM_EVT_BONDED_PEER_CONNECTED:
      rank_highest(p_pm_evt->peer_id);
      break;
    case PM_EVT_CONN_SEC_SUCCEEDED:
      if (p_pm_evt->params.conn_sec_succeeded.procedure == PM_CONN_SEC_PROCEDURE_BONDING) rank_highest(p_pm_evt->peer_id);
      break;
    case PM_EVT_STORAGE_FULL:
      if (s.flash_cleaning) break;
      s.flash_cleaning = true;
      kernel().touch();
      info("Attempting to clean flash.");
      if (sim::pm_storage::dirty_words() == 0) {
        // Garbage collection alone wins nothing back: the oldest bond goes first.
        pm_peer_id_t lowest = PM_PEER_ID_INVALID;
        if (pm_peer_ranks_get(nullptr, nullptr, &lowest, nullptr) == NRF_SUCCESS) {
          info("Deleting lowest ranked peer (peer_id: %d)", lowest);
          ret_code_t err = pm_peer_delete(lowest);
          if (err != NRF_SUCCESS) APP_ERROR_HANDLER(err);
        }
      }
      sim::pm::start_gc();
      break;
    case PM_EVT_FLASH_GARBAGE_COLLECTED:
    case PM_EVT_FLASH_GARBAGE_COLLECTION_FAILED:
      s.flash_cleaning = false;
      kernel().touch();
      break;
    default:
      break;
  }
}

void pm_handler_secure_on_connection(ble_evt_t const* p_ble_evt) {
  kernel().call(__func__);
  if (p_ble_evt && p_ble_evt->header.evt_id == BLE_GAP_EVT_CONNECTED) secure(p_ble_evt->evt.gap_evt.conn_handle);
}

void pm_handler_secure_on_error(ble_evt_t const* p_ble_evt) {
  kernel().call(__func__);
  (void)p_ble_evt;
}

void pm_handler_disconnect_on_sec_failure(pm_evt_t const* p_pm_evt) {
  kernel().call(__func__);
  if (!p_pm_evt || p_pm_evt->evt_id != PM_EVT_CONN_SEC_FAILED) return;
  nrf_log_frontend_std(NRF_LOG_SEVERITY_WARNING, kModule, "Disconnecting conn_handle %d.", p_pm_evt->conn_handle);
  ret_code_t err = sd_ble_gap_disconnect(p_pm_evt->conn_handle, BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION);
  if (err != NRF_SUCCESS && err != NRF_ERROR_INVALID_STATE && err != BLE_ERROR_INVALID_CONN_HANDLE) {
    APP_ERROR_HANDLER(err);
  }
}

}  // extern "C"
