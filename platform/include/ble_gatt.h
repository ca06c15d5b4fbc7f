// What the GATT client and server of the stack have in common: the ATT MTU, handles, status
// codes, write operations and characteristic properties.
#pragma once

#include <stdint.h>

#define BLE_GATT_ATT_MTU_DEFAULT 23

#define BLE_GATT_HANDLE_INVALID 0x0000
#define BLE_GATT_HANDLE_START 0x0001
#define BLE_GATT_HANDLE_END 0xFFFF

#define BLE_GATT_TIMEOUT_SRC_PROTOCOL 0x00

// Write operations.
#define BLE_GATT_OP_INVALID 0x00
#define BLE_GATT_OP_WRITE_REQ 0x01
#define BLE_GATT_OP_WRITE_CMD 0x02
#define BLE_GATT_OP_SIGN_WRITE_CMD 0x03
#define BLE_GATT_OP_PREP_WRITE_REQ 0x04
#define BLE_GATT_OP_EXEC_WRITE_REQ 0x05

#define BLE_GATT_EXEC_WRITE_FLAG_PREPARED_CANCEL 0x00
#define BLE_GATT_EXEC_WRITE_FLAG_PREPARED_WRITE 0x01

#define BLE_GATT_HVX_INVALID 0x00
#define BLE_GATT_HVX_NOTIFICATION 0x01
#define BLE_GATT_HVX_INDICATION 0x02

// GATT status codes: 0x0100 + the ATT error code.
#define BLE_GATT_STATUS_SUCCESS 0x0000
#define BLE_GATT_STATUS_UNKNOWN 0x0001
#define BLE_GATT_STATUS_ATTERR_INVALID 0x0100
#define BLE_GATT_STATUS_ATTERR_INVALID_HANDLE 0x0101
#define BLE_GATT_STATUS_ATTERR_READ_NOT_PERMITTED 0x0102
#define BLE_GATT_STATUS_ATTERR_WRITE_NOT_PERMITTED 0x0103
#define BLE_GATT_STATUS_ATTERR_INVALID_PDU 0x0104
#define BLE_GATT_STATUS_ATTERR_INSUF_AUTHENTICATION 0x0105
#define BLE_GATT_STATUS_ATTERR_REQUEST_NOT_SUPPORTED 0x0106
#define BLE_GATT_STATUS_ATTERR_INVALID_OFFSET 0x0107
#define BLE_GATT_STATUS_ATTERR_INSUF_AUTHORIZATION 0x0108
#define BLE_GATT_STATUS_ATTERR_PREPARE_QUEUE_FULL 0x0109
#define BLE_GATT_STATUS_ATTERR_ATTRIBUTE_NOT_FOUND 0x010A
#define BLE_GATT_STATUS_ATTERR_ATTRIBUTE_NOT_LONG 0x010B
#define BLE_GATT_STATUS_ATTERR_INSUF_ENC_KEY_SIZE 0x010C
#define BLE_GATT_STATUS_ATTERR_INVALID_ATT_VAL_LENGTH 0x010D
#define BLE_GATT_STATUS_ATTERR_UNLIKELY_ERROR 0x010E
#define BLE_GATT_STATUS_ATTERR_INSUF_ENCRYPTION 0x010F
#define BLE_GATT_STATUS_ATTERR_UNSUPPORTED_GROUP_TYPE 0x0110
#define BLE_GATT_STATUS_ATTERR_INSUF_RESOURCES 0x0111
#define BLE_GATT_STATUS_ATTERR_APP_BEGIN 0x0180
#define BLE_GATT_STATUS_ATTERR_APP_END 0x019F

typedef struct {
  uint8_t broadcast : 1;
  uint8_t read : 1;
  uint8_t write_wo_resp : 1;
  uint8_t write : 1;
  uint8_t notify : 1;
  uint8_t indicate : 1;
  uint8_t auth_signed_wr : 1;
} ble_gatt_char_props_t;

typedef struct {
  uint8_t reliable_wr : 1;
  uint8_t wr_aux : 1;
} ble_gatt_char_ext_props_t;

// Connection configuration (sd_ble_cfg_set with BLE_CONN_CFG_GATT): the largest ATT MTU a link
// of the tag may use, 23 to 247.
typedef struct {
  uint16_t att_mtu;
} ble_gatt_conn_cfg_t;
