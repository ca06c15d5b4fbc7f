// The connection state module: the record of every link (role, encryption, MITM protection),
// kept from the stack's events by its BLE observer at level 0, before every other observer.
//
// Defined behaviour: a link is known from its BLE_GAP_EVT_CONNECTED on; after its
// BLE_GAP_EVT_DISCONNECTED it is no longer valid. Queries for an unknown handle return
// false, BLE_GAP_ROLE_INVALID or BLE_CONN_STATE_CONN_IDX_INVALID.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"

#define BLE_CONN_STATE_MAX_CONNECTIONS 1
#define BLE_CONN_STATE_CONN_IDX_INVALID BLE_CONN_STATE_MAX_CONNECTIONS

typedef enum {
  BLE_CONN_STATUS_INVALID,
  BLE_CONN_STATUS_DISCONNECTED,
  BLE_CONN_STATUS_CONNECTED,
} ble_conn_state_status_t;

#ifdef __cplusplus
extern "C" {
#endif

void ble_conn_state_init(void);
bool ble_conn_state_valid(uint16_t conn_handle);
uint8_t ble_conn_state_role(uint16_t conn_handle);
ble_conn_state_status_t ble_conn_state_status(uint16_t conn_handle);
bool ble_conn_state_encrypted(uint16_t conn_handle);
bool ble_conn_state_mitm_protected(uint16_t conn_handle);
bool ble_conn_state_lesc(uint16_t conn_handle);
uint32_t ble_conn_state_conn_count(void);
uint32_t ble_conn_state_peripheral_conn_count(void);
uint32_t ble_conn_state_central_conn_count(void);
// The link's index into per-link tables (0 for the one link), or BLE_CONN_STATE_CONN_IDX_INVALID.
uint16_t ble_conn_state_conn_idx(uint16_t conn_handle);

#ifdef __cplusplus
}
#endif
