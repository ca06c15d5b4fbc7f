// The peer manager's standard event handling, for an application's pm_evt_handler.
//
// Defined behaviour (entries are logged under the module "peer_manager_handler"):
//  - pm_handler_on_pm_evt: logs the event; on PM_EVT_BONDED_PEER_CONNECTED secures the link with
//    pm_conn_secure unless it is already encrypted (with no security parameters nothing is sent);
//    on PM_EVT_ERROR_UNEXPECTED logs "Asserting." and takes the fatal path with the event's error.
//  - pm_handler_flash_clean: ranks the peer of PM_EVT_BONDED_PEER_CONNECTED and of a
//    PM_EVT_CONN_SEC_SUCCEEDED that bonded as the most recent; on PM_EVT_STORAGE_FULL logs
//    "Attempting to clean flash." and starts the flash garbage collection, first deleting the
//    lowest ranked peer ("Deleting lowest ranked peer (peer_id: %d)") when the storage holds no
//    space to win back. Errors it cannot handle take the fatal path.
//  - pm_handler_secure_on_connection: on BLE_GAP_EVT_CONNECTED secures the new link at once
//    (PM_HANDLER_SEC_DELAY_MS 0).
//  - pm_handler_disconnect_on_sec_failure: on PM_EVT_CONN_SEC_FAILED logs
//    "Disconnecting conn_handle %d." and disconnects the link with 0x13; a link that is already
//    going (NRF_ERROR_INVALID_STATE, BLE_ERROR_INVALID_CONN_HANDLE) counts as done.
//  - Events they do not handle pass through untouched.
#pragma once

#include "ble.h"
#include "peer_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

void pm_handler_on_pm_evt(pm_evt_t const* p_pm_evt);
void pm_handler_pm_evt_log(pm_evt_t const* p_pm_evt);
void pm_handler_flash_clean(pm_evt_t const* p_pm_evt);
void pm_handler_flash_clean_on_return(void);
void pm_handler_secure_on_connection(ble_evt_t const* p_ble_evt);
void pm_handler_secure_on_error(ble_evt_t const* p_ble_evt);
void pm_handler_disconnect_on_sec_failure(pm_evt_t const* p_pm_evt);

#ifdef __cplusplus
}
#endif
