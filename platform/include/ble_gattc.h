// The stack's GATT client, as far as a peripheral uses it: the ATT MTU exchange it may start,
// and the client time-out.
#pragma once

#include <stdint.h>

#include "ble_gatt.h"

#define BLE_GATTC_EVT_BASE 0x30
enum BLE_GATTC_EVTS {
  BLE_GATTC_EVT_PRIM_SRVC_DISC_RSP = BLE_GATTC_EVT_BASE,  // 0x30
  BLE_GATTC_EVT_REL_DISC_RSP,                             // 0x31
  BLE_GATTC_EVT_CHAR_DISC_RSP,                            // 0x32
  BLE_GATTC_EVT_DESC_DISC_RSP,                            // 0x33
  BLE_GATTC_EVT_ATTR_INFO_DISC_RSP,                       // 0x34
  BLE_GATTC_EVT_CHAR_VAL_BY_UUID_READ_RSP,                // 0x35
  BLE_GATTC_EVT_READ_RSP,                                 // 0x36
  BLE_GATTC_EVT_CHAR_VALS_READ_RSP,                       // 0x37
  BLE_GATTC_EVT_WRITE_RSP,                                // 0x38
  BLE_GATTC_EVT_HVX,                                      // 0x39
  BLE_GATTC_EVT_EXCHANGE_MTU_RSP,                         // 0x3A
  BLE_GATTC_EVT_TIMEOUT,                                  // 0x3B
  BLE_GATTC_EVT_WRITE_CMD_TX_COMPLETE,                    // 0x3C
};

typedef struct {
  uint16_t server_rx_mtu;
} ble_gattc_evt_exchange_mtu_rsp_t;

typedef struct {
  uint8_t src;
} ble_gattc_evt_timeout_t;

typedef struct {
  uint8_t count;
} ble_gattc_evt_write_cmd_tx_complete_t;

typedef struct {
  uint16_t conn_handle;
  uint16_t gatt_status;
  uint16_t error_handle;
  union {
    ble_gattc_evt_exchange_mtu_rsp_t exchange_mtu_rsp;
    ble_gattc_evt_timeout_t timeout;
    ble_gattc_evt_write_cmd_tx_complete_t write_cmd_tx_complete;
  } params;
} ble_gattc_evt_t;

#ifdef __cplusplus
extern "C" {
#endif

// Starts an ATT MTU exchange; the central's answer arrives as BLE_GATTC_EVT_EXCHANGE_MTU_RSP.
// NRF_ERROR_INVALID_PARAM outside 23 to the configured MTU, or other than the MTU the device
// replied with when the central's exchange came first; NRF_ERROR_BUSY while one runs;
// NRF_ERROR_INVALID_STATE when this link already had one. The link's first exchange in either
// direction sets its MTU.
uint32_t sd_ble_gattc_exchange_mtu_request(uint16_t conn_handle, uint16_t client_rx_mtu);

#ifdef __cplusplus
}
#endif
