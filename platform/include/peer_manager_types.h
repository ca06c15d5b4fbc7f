// Types of the peer manager: peer ids, its events and the security status of a link.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"
#include "ble_gap.h"
#include "sdk_errors.h"

typedef uint16_t pm_peer_id_t;
typedef uint32_t pm_store_token_t;

#define PM_PEER_ID_INVALID 0xFFFF
#define PM_PEER_ID_N_AVAILABLE_IDS 256
#define PM_STORE_TOKEN_INVALID 0

typedef enum {
  PM_PEER_DATA_ID_FIRST = 7,
  PM_PEER_DATA_ID_BONDING = PM_PEER_DATA_ID_FIRST,
  PM_PEER_DATA_ID_SERVICE_CHANGED_PENDING = 8,
  PM_PEER_DATA_ID_GATT_LOCAL = 9,
  PM_PEER_DATA_ID_GATT_REMOTE = 10,
  PM_PEER_DATA_ID_PEER_RANK = 11,
  PM_PEER_DATA_ID_CENTRAL_ADDR_RES = 12,
  PM_PEER_DATA_ID_APPLICATION = 13,
  PM_PEER_DATA_ID_LAST,
  PM_PEER_DATA_ID_INVALID = 0xFF,
} pm_peer_data_id_t;

typedef enum {
  PM_PEER_DATA_OP_UPDATE,
  PM_PEER_DATA_OP_DELETE,
} pm_peer_data_op_t;

typedef enum {
  PM_CONN_SEC_PROCEDURE_ENCRYPTION,
  PM_CONN_SEC_PROCEDURE_BONDING,
  PM_CONN_SEC_PROCEDURE_PAIRING,
} pm_conn_sec_procedure_t;

// Security errors that are not a BLE_GAP_SEC_STATUS_* of the pairing itself.
#define PM_CONN_SEC_ERROR_BASE 0x1000
#define PM_CONN_SEC_ERROR_PIN_OR_KEY_MISSING (PM_CONN_SEC_ERROR_BASE + 0x06)
#define PM_CONN_SEC_ERROR_MIC_FAILURE (PM_CONN_SEC_ERROR_BASE + 0x3D)
#define PM_CONN_SEC_ERROR_DISCONNECT (PM_CONN_SEC_ERROR_BASE + 0x100)
#define PM_CONN_SEC_ERROR_SMP_TIMEOUT (PM_CONN_SEC_ERROR_BASE + 0x101)
typedef uint16_t pm_sec_error_code_t;

typedef enum {
  PM_EVT_BONDED_PEER_CONNECTED,            // 0
  PM_EVT_CONN_SEC_START,                   // 1
  PM_EVT_CONN_SEC_SUCCEEDED,               // 2
  PM_EVT_CONN_SEC_FAILED,                  // 3
  PM_EVT_CONN_SEC_CONFIG_REQ,              // 4
  PM_EVT_CONN_SEC_PARAMS_REQ,              // 5
  PM_EVT_STORAGE_FULL,                     // 6
  PM_EVT_ERROR_UNEXPECTED,                 // 7
  PM_EVT_PEER_DATA_UPDATE_SUCCEEDED,       // 8
  PM_EVT_PEER_DATA_UPDATE_FAILED,          // 9
  PM_EVT_PEER_DELETE_SUCCEEDED,            // 10
  PM_EVT_PEER_DELETE_FAILED,               // 11
  PM_EVT_PEERS_DELETE_SUCCEEDED,           // 12
  PM_EVT_PEERS_DELETE_FAILED,              // 13
  PM_EVT_LOCAL_DB_CACHE_APPLIED,           // 14
  PM_EVT_LOCAL_DB_CACHE_APPLY_FAILED,      // 15
  PM_EVT_SERVICE_CHANGED_IND_SENT,         // 16
  PM_EVT_SERVICE_CHANGED_IND_CONFIRMED,    // 17
  PM_EVT_SLAVE_SECURITY_REQ,               // 18
  PM_EVT_FLASH_GARBAGE_COLLECTED,          // 19
  PM_EVT_FLASH_GARBAGE_COLLECTION_FAILED,  // 20
} pm_evt_id_t;

typedef struct {
  uint8_t connected : 1;
  uint8_t encrypted : 1;
  uint8_t mitm_protected : 1;
  uint8_t bonded : 1;
  uint8_t lesc : 1;
} pm_conn_sec_status_t;

typedef struct {
  bool allow_repairing;
} pm_conn_sec_config_t;

typedef struct {
  pm_conn_sec_procedure_t procedure;
} pm_conn_sec_start_evt_t;

typedef struct {
  pm_conn_sec_procedure_t procedure;
  bool data_stored;  // the bond is stored (its write may still be under way)
} pm_conn_secured_evt_t;

typedef struct {
  pm_conn_sec_procedure_t procedure;
  pm_sec_error_code_t error;
  uint8_t error_src;
} pm_conn_secure_failed_evt_t;

typedef struct {
  ble_gap_sec_params_t const* p_peer_params;
  void const* p_context;
} pm_conn_sec_params_req_evt_t;

typedef struct {
  pm_peer_data_id_t data_id;
  pm_peer_data_op_t action;
  pm_store_token_t token;
  bool flash_changed;
} pm_peer_data_update_succeeded_evt_t;

typedef struct {
  pm_peer_data_id_t data_id;
  pm_peer_data_op_t action;
  pm_store_token_t token;
  ret_code_t error;
} pm_peer_data_update_failed_t;

typedef struct {
  ret_code_t error;
} pm_failure_evt_t;

typedef struct {
  bool bond;
  bool mitm;
} pm_evt_slave_security_req_t;

typedef struct {
  pm_evt_id_t evt_id;
  uint16_t conn_handle;
  pm_peer_id_t peer_id;
  union {
    pm_conn_sec_start_evt_t conn_sec_start;
    pm_conn_secured_evt_t conn_sec_succeeded;
    pm_conn_secure_failed_evt_t conn_sec_failed;
    pm_conn_sec_params_req_evt_t conn_sec_params_req;
    pm_peer_data_update_succeeded_evt_t peer_data_update_succeeded;
    pm_peer_data_update_failed_t peer_data_update_failed;
    pm_failure_evt_t peer_delete_failed;
    pm_failure_evt_t peers_delete_failed_evt;
    pm_failure_evt_t error_unexpected;
    pm_failure_evt_t garbage_collection_failed;
    pm_evt_slave_security_req_t slave_security_req;
  } params;
} pm_evt_t;

typedef void (*pm_evt_handler_t)(pm_evt_t const* p_event);
