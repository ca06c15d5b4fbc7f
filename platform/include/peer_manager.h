// The peer manager: pairing, bonding and link encryption for the peripheral, with bonds in
// flash data storage (three 4 KB pages at the end of the application flash).
//
// Defined behaviour:
//  - Events go to every registered handler in the SoftDevice event interrupt, from the manager's
//    BLE observer (level 1) or from the completion of its flash operations.
//  - At a connection, a central whose address belongs to a bond is that bond's peer:
//    PM_EVT_BONDED_PEER_CONNECTED, and its stored CCCD values are applied to the link before the
//    later observers see the connection.
//  - A pairing request: from a central that is already a peer, PM_EVT_CONN_SEC_CONFIG_REQ; the
//    repairing is allowed only if a handler answers with pm_conn_sec_config_reply(allow_repairing
//    true) during that event, otherwise it is refused with BLE_GAP_SEC_STATUS_PAIRING_NOT_SUPP.
//    Then PM_EVT_CONN_SEC_PARAMS_REQ (a handler may answer with pm_conn_sec_params_reply), and the
//    request is answered with the parameters of pm_sec_params_set; with none (NULL) it is refused
//    with BLE_GAP_SEC_STATUS_PAIRING_NOT_SUPP. PM_EVT_CONN_SEC_START when it goes ahead.
//  - A completed pairing: PM_EVT_CONN_SEC_SUCCEEDED with PM_CONN_SEC_PROCEDURE_BONDING when both
//    sides bond (the bond gets a peer id at once and is written to flash, then
//    PM_EVT_PEER_DATA_UPDATE_SUCCEEDED), PM_CONN_SEC_PROCEDURE_PAIRING otherwise. A failed one:
//    PM_EVT_CONN_SEC_FAILED with the pairing's status as error. The central's encryption with its
//    stored keys is answered from the bond (without the security parameters):
//    PM_EVT_CONN_SEC_SUCCEEDED with PM_CONN_SEC_PROCEDURE_ENCRYPTION, or PM_EVT_CONN_SEC_FAILED
//    with PM_CONN_SEC_ERROR_PIN_OR_KEY_MISSING when the keys are unknown.
//  - A flash write that does not fit: PM_EVT_STORAGE_FULL; the write is retried after the next
//    garbage collection (PM_EVT_FLASH_GARBAGE_COLLECTED).
//  - A reply to the stack that fails: PM_EVT_ERROR_UNEXPECTED with the error, except
//    BLE_ERROR_INVALID_CONN_HANDLE (the link ended before its request was answered), after which
//    the procedure is simply over.
// Undefined: calls before pm_init return NRF_ERROR_INVALID_STATE.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"
#include "ble_gap.h"
#include "peer_manager_types.h"
#include "sdk_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

// Starts the manager and its flash data storage (whose initialisation completes later in the
// event interrupt). NRF_ERROR_INTERNAL when the storage cannot start.
ret_code_t pm_init(void);
// NRF_ERROR_NO_MEM beyond PM_MAX_REGISTRANTS handlers.
ret_code_t pm_register(pm_evt_handler_t event_handler);
// The parameters answered to later pairing requests and sent in the manager's own security
// requests; NULL means none. The manager copies them (the caller's may be a local variable) and
// switches to the copy, or to none, with one store of its parameter pointer, which the event
// interrupt reads; setting what is already in force changes nothing. NRF_ERROR_INVALID_PARAM for
// inconsistent parameters, which are not taken.
ret_code_t pm_sec_params_set(ble_gap_sec_params_t* p_sec_params);
// Secures the link: as peripheral, sends a Security Request with the current parameters
// (NRF_ERROR_NOT_SUPPORTED with none; NRF_ERROR_INVALID_STATE while a procedure runs;
// BLE_ERROR_INVALID_CONN_HANDLE for no such link).
ret_code_t pm_conn_secure(uint16_t conn_handle, bool force_repairing);
// Only during PM_EVT_CONN_SEC_CONFIG_REQ / PM_EVT_CONN_SEC_PARAMS_REQ.
ret_code_t pm_conn_sec_config_reply(uint16_t conn_handle, pm_conn_sec_config_t* p_conn_sec_config);
ret_code_t pm_conn_sec_params_reply(uint16_t conn_handle, ble_gap_sec_params_t* p_sec_params, void const* p_context);
// BLE_ERROR_INVALID_CONN_HANDLE for no such link.
ret_code_t pm_conn_sec_status_get(uint16_t conn_handle, pm_conn_sec_status_t* p_conn_sec_status);
// The link's peer (PM_PEER_ID_INVALID when it has none); NRF_ERROR_NULL for a NULL pointer.
ret_code_t pm_peer_id_get(uint16_t conn_handle, pm_peer_id_t* p_peer_id);
// The link of a connected peer, BLE_CONN_HANDLE_INVALID when it is not connected.
ret_code_t pm_conn_handle_get(pm_peer_id_t peer_id, uint16_t* p_conn_handle);
uint32_t pm_peer_count(void);
// The next peer after prev (PM_PEER_ID_INVALID starts), PM_PEER_ID_INVALID after the last.
pm_peer_id_t pm_next_peer_id_get(pm_peer_id_t prev_peer_id);
// Deletes one bond (PM_EVT_PEER_DELETE_SUCCEEDED when done). NRF_ERROR_INVALID_PARAM for an
// unknown peer.
ret_code_t pm_peer_delete(pm_peer_id_t peer_id);
// Deletes every bond (PM_EVT_PEERS_DELETE_SUCCEEDED when done).
ret_code_t pm_peers_delete(void);
// The highest and lowest ranked peers with their ranks; NRF_ERROR_NOT_FOUND without peers.
ret_code_t pm_peer_ranks_get(pm_peer_id_t* p_highest_ranked_peer, uint32_t* p_highest_rank,
                             pm_peer_id_t* p_lowest_ranked_peer, uint32_t* p_lowest_rank);
// Makes the peer the most recent one (a flash write, NRF_ERROR_BUSY while one is pending for it).
ret_code_t pm_peer_rank_highest(pm_peer_id_t peer_id);

#ifdef __cplusplus
}
#endif
