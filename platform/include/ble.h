// The BLE stack's common API: the event structure every BLE observer receives, the stack's
// enabling, its configuration, vendor-specific UUIDs and the user-memory reply.
#pragma once

#include <stdint.h>

#include "ble_err.h"
#include "ble_gap.h"
#include "ble_gatt.h"
#include "ble_gattc.h"
#include "ble_gatts.h"
#include "ble_hci.h"
#include "ble_types.h"

enum BLE_COMMON_EVTS {
  BLE_EVT_USER_MEM_REQUEST = 0x01,
  BLE_EVT_USER_MEM_RELEASE = 0x02,
};

#define BLE_USER_MEM_TYPE_INVALID 0x00
#define BLE_USER_MEM_TYPE_GATTS_QUEUED_WRITES 0x01

typedef struct {
  uint8_t* p_mem;
  uint16_t len;
} ble_user_mem_block_t;

typedef struct {
  uint8_t type;
} ble_evt_user_mem_request_t;

typedef struct {
  uint8_t type;
  ble_user_mem_block_t mem_block;
} ble_evt_user_mem_release_t;

typedef struct {
  uint16_t conn_handle;
  union {
    ble_evt_user_mem_request_t user_mem_request;
    ble_evt_user_mem_release_t user_mem_release;
  } params;
} ble_common_evt_t;

typedef struct {
  uint16_t evt_id;
  uint16_t evt_len;
} ble_evt_hdr_t;

// One BLE event. Valid only during the observer call that receives it.
typedef struct {
  ble_evt_hdr_t header;
  union {
    ble_common_evt_t common_evt;
    ble_gap_evt_t gap_evt;
    ble_gattc_evt_t gattc_evt;
    ble_gatts_evt_t gatts_evt;
  } evt;
} ble_evt_t;

// ---- configuration ids (sd_ble_cfg_set) ----
#define BLE_CONN_CFG_BASE 0x20
#define BLE_CONN_CFG_GAP (BLE_CONN_CFG_BASE + 0)
#define BLE_CONN_CFG_GATTC (BLE_CONN_CFG_BASE + 1)
#define BLE_CONN_CFG_GATTS (BLE_CONN_CFG_BASE + 2)
#define BLE_CONN_CFG_GATT (BLE_CONN_CFG_BASE + 3)
#define BLE_CONN_CFG_L2CAP (BLE_CONN_CFG_BASE + 4)
#define BLE_CFG_BASE 0x01
#define BLE_COMMON_CFG_VS_UUID (BLE_CFG_BASE + 0)
#define BLE_GAP_CFG_BASE 0x40
#define BLE_GAP_CFG_ROLE_COUNT (BLE_GAP_CFG_BASE + 0)
#define BLE_GAP_CFG_DEVICE_NAME (BLE_GAP_CFG_BASE + 1)
#define BLE_GATTS_CFG_BASE 0xA0
#define BLE_GATTS_CFG_SERVICE_CHANGED (BLE_GATTS_CFG_BASE + 0)
#define BLE_GATTS_CFG_ATTR_TAB_SIZE (BLE_GATTS_CFG_BASE + 1)

#define BLE_CONN_CFG_TAG_DEFAULT 0

typedef struct {
  uint8_t vs_uuid_count;
} ble_common_cfg_vs_uuid_t;

typedef struct {
  uint8_t conn_cfg_tag;
  union {
    ble_gap_conn_cfg_t gap_conn_cfg;
    ble_gatts_conn_cfg_t gatts_conn_cfg;
    ble_gatt_conn_cfg_t gatt_conn_cfg;
  } params;
} ble_conn_cfg_t;

typedef union {
  ble_conn_cfg_t conn_cfg;
  union {
    ble_common_cfg_vs_uuid_t vs_uuid_cfg;
  } common_cfg;
  union {
    ble_gap_cfg_role_count_t role_count_cfg;
    ble_gap_cfg_device_name_t device_name_cfg;
  } gap_cfg;
  union {
    ble_gatts_cfg_service_changed_t service_changed;
    ble_gatts_cfg_attr_tab_size_t attr_tab_size;
  } gatts_cfg;
} ble_cfg_t;

#ifdef __cplusplus
extern "C" {
#endif

// One setting, checked against the application's RAM start: NRF_ERROR_NO_MEM when the setting
// would not leave the stack enough RAM below it, NRF_ERROR_INVALID_PARAM for a value the stack
// does not support, NRF_ERROR_INVALID_STATE once the stack is enabled.
uint32_t sd_ble_cfg_set(uint32_t cfg_id, ble_cfg_t const* p_cfg, uint32_t app_ram_base);
// Enables the stack with the settings made. NRF_ERROR_NO_MEM when it needs more RAM than the
// application's start leaves; *p_app_ram_base then holds the start it needs.
uint32_t sd_ble_enable(uint32_t* p_app_ram_base);
// Registers a 128-bit base; types are given out from BLE_UUID_TYPE_VENDOR_BEGIN on, and the
// same base again gets its earlier type. NRF_ERROR_NO_MEM beyond the configured count.
uint32_t sd_ble_uuid_vs_add(ble_uuid128_t const* p_vs_uuid, uint8_t* p_uuid_type);
// Writes the UUID as it goes on air (2 or 16 bytes) and its length.
uint32_t sd_ble_uuid_encode(ble_uuid_t const* p_uuid, uint8_t* p_uuid_le_len, uint8_t* p_uuid_le);
// Answers BLE_EVT_USER_MEM_REQUEST; NULL provides no memory. NRF_ERROR_INVALID_STATE when no
// request is pending, NRF_ERROR_BUSY while the stack cannot take the answer yet.
uint32_t sd_ble_user_mem_reply(uint16_t conn_handle, ble_user_mem_block_t const* p_block);

#ifdef __cplusplus
}
#endif
