// Common types of the BLE stack's API: connection handles, UUIDs and data buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define BLE_CONN_HANDLE_INVALID 0xFFFF
#define BLE_CONN_HANDLE_ALL 0xFFFE

// 16-bit UUIDs of the Bluetooth SIG that the stack and the modules use.
#define BLE_UUID_UNKNOWN 0x0000
#define BLE_UUID_SERVICE_PRIMARY 0x2800
#define BLE_UUID_SERVICE_SECONDARY 0x2801
#define BLE_UUID_CHARACTERISTIC 0x2803
#define BLE_UUID_DESCRIPTOR_CHAR_EXT_PROP 0x2900
#define BLE_UUID_DESCRIPTOR_CHAR_USER_DESC 0x2901
#define BLE_UUID_DESCRIPTOR_CLIENT_CHAR_CONFIG 0x2902
#define BLE_UUID_DESCRIPTOR_SERVER_CHAR_CONFIG 0x2903
#define BLE_UUID_GAP 0x1800
#define BLE_UUID_GATT 0x1801
#define BLE_UUID_GAP_CHARACTERISTIC_DEVICE_NAME 0x2A00
#define BLE_UUID_GAP_CHARACTERISTIC_APPEARANCE 0x2A01
#define BLE_UUID_GAP_CHARACTERISTIC_PPCP 0x2A04
#define BLE_UUID_GAP_CHARACTERISTIC_CAR 0x2AA6
#define BLE_UUID_GATT_CHARACTERISTIC_SERVICE_CHANGED 0x2A05

// UUID types: a 16-bit SIG UUID, or an index into the table of vendor-specific 128-bit bases
// registered with sd_ble_uuid_vs_add (the first registered base gets BLE_UUID_TYPE_VENDOR_BEGIN).
#define BLE_UUID_TYPE_UNKNOWN 0x00
#define BLE_UUID_TYPE_BLE 0x01
#define BLE_UUID_TYPE_VENDOR_BEGIN 0x02

#define BLE_APPEARANCE_UNKNOWN 0

typedef struct {
  uint16_t uuid;  // the 16-bit value, or bytes 12 and 13 of a vendor base
  uint8_t type;   // BLE_UUID_TYPE_*
} ble_uuid_t;

// A 128-bit UUID, least significant byte first.
typedef struct {
  uint8_t uuid128[16];
} ble_uuid128_t;

typedef struct {
  uint8_t* p_data;
  uint16_t len;
} ble_data_t;
