// The stack's GATT server: the attribute table, values, notifications and the requests the
// application answers.
//
// Defined behaviour (as the simulated stack implements it):
//  - The table starts with the GAP service (Device Name, Appearance, Peripheral Preferred
//    Connection Parameters, Central Address Resolution) and the GATT service, which has no
//    Service Changed characteristic in this configuration; services the application adds follow.
//  - A write to a value longer than its max_len is refused with Invalid Attribute Value Length
//    and raises no event. A long (queued) write raises BLE_EVT_USER_MEM_REQUEST; without user
//    memory every prepare and execute write is put to the application as a
//    BLE_GATTS_EVT_RW_AUTHORIZE_REQUEST.
//  - sd_ble_gatts_hvx (notifications): the link's transmit queue holds at least
//    hvn_tx_queue_size notifications (BLE_GATTS_HVN_TX_QUEUE_SIZE_DEFAULT unless configured)
//    and is emptied at every connection event, with one BLE_GATTS_EVT_HVN_TX_COMPLETE for those
//    sent; a full queue returns NRF_ERROR_RESOURCES. A value longer than the link's ATT MTU - 3
//    or than the attribute's maximum returns NRF_ERROR_DATA_SIZE and nothing is sent or stored;
//    after a GATT time-out every call returns NRF_ERROR_TIMEOUT. With NRF_ERROR_INVALID_STATE
//    (link ending, notifications not enabled in the CCCD), BLE_ERROR_GATTS_SYS_ATTR_MISSING
//    (the link's system attributes not set yet), NRF_ERROR_FORBIDDEN, NRF_ERROR_BUSY and
//    NRF_ERROR_RESOURCES the attribute value has been updated all the same. *p_len is the
//    number of bytes written. BLE_ERROR_INVALID_CONN_HANDLE for no such link.
//  - ATT MTU: the central's Exchange MTU Request raises BLE_GATTS_EVT_EXCHANGE_MTU_REQUEST, to
//    answer with sd_ble_gatts_exchange_mtu_reply (after the device's own exchange with the MTU it
//    asked with, else NRF_ERROR_INVALID_PARAM). The link's first exchange in either direction
//    sets its MTU; a central's repeated request is answered by the stack (Request Not Supported)
//    and raises nothing.
//  - System attributes: the stack never sets them itself. A CCCD read or write before they are
//    set raises BLE_GATTS_EVT_SYS_ATTR_MISSING and waits for sd_ble_gatts_sys_attr_set.
// Undefined: value buffers of BLE_GATTS_VLOC_USER that do not outlive the table.
#pragma once

#include <stdint.h>

#include "ble_gatt.h"
#include "ble_gap.h"
#include "ble_types.h"

// The guaranteed minimum of notifications queued for transmission when the application does
// not configure hvn_tx_queue_size (BLE_CONN_CFG_GATTS).
#define BLE_GATTS_HVN_TX_QUEUE_SIZE_DEFAULT 1

#define BLE_GATTS_EVT_BASE 0x50
enum BLE_GATTS_EVTS {
  BLE_GATTS_EVT_WRITE = BLE_GATTS_EVT_BASE,  // 0x50
  BLE_GATTS_EVT_RW_AUTHORIZE_REQUEST,        // 0x51
  BLE_GATTS_EVT_SYS_ATTR_MISSING,            // 0x52
  BLE_GATTS_EVT_HVC,                         // 0x53
  BLE_GATTS_EVT_SC_CONFIRM,                  // 0x54
  BLE_GATTS_EVT_EXCHANGE_MTU_REQUEST,        // 0x55
  BLE_GATTS_EVT_TIMEOUT,                     // 0x56
  BLE_GATTS_EVT_HVN_TX_COMPLETE,             // 0x57
};

#define BLE_GATTS_SRVC_TYPE_INVALID 0x00
#define BLE_GATTS_SRVC_TYPE_PRIMARY 0x01
#define BLE_GATTS_SRVC_TYPE_SECONDARY 0x02

#define BLE_GATTS_VLOC_INVALID 0x00
#define BLE_GATTS_VLOC_STACK 0x01
#define BLE_GATTS_VLOC_USER 0x02

#define BLE_GATTS_FIX_ATTR_LEN_MAX 510
#define BLE_GATTS_VAR_ATTR_LEN_MAX 512

#define BLE_GATTS_AUTHORIZE_TYPE_INVALID 0x00
#define BLE_GATTS_AUTHORIZE_TYPE_READ 0x01
#define BLE_GATTS_AUTHORIZE_TYPE_WRITE 0x02

#define BLE_GATTS_OP_INVALID 0x00
#define BLE_GATTS_OP_WRITE_REQ 0x01
#define BLE_GATTS_OP_WRITE_CMD 0x02
#define BLE_GATTS_OP_SIGN_WRITE_CMD 0x03
#define BLE_GATTS_OP_PREP_WRITE_REQ 0x04
#define BLE_GATTS_OP_EXEC_WRITE_REQ_CANCEL 0x05
#define BLE_GATTS_OP_EXEC_WRITE_REQ_NOW 0x06

#define BLE_GATTS_SYS_ATTR_FLAG_SYS_SRVCS (1 << 0)
#define BLE_GATTS_SYS_ATTR_FLAG_USR_SRVCS (1 << 1)

#define BLE_GATTS_ATTR_TAB_SIZE_MIN 248
#define BLE_GATTS_ATTR_TAB_SIZE_DEFAULT 1408

typedef struct {
  ble_gap_conn_sec_mode_t read_perm;
  ble_gap_conn_sec_mode_t write_perm;
  uint8_t vlen : 1;
  uint8_t vloc : 2;
  uint8_t rd_auth : 1;
  uint8_t wr_auth : 1;
} ble_gatts_attr_md_t;

typedef struct {
  ble_uuid_t const* p_uuid;
  ble_gatts_attr_md_t const* p_attr_md;
  uint16_t init_len;
  uint16_t init_offs;
  uint16_t max_len;
  uint8_t* p_value;
} ble_gatts_attr_t;

typedef struct {
  uint16_t len;
  uint16_t offset;
  uint8_t* p_value;
} ble_gatts_value_t;

typedef struct {
  uint8_t format;
  int8_t exponent;
  uint16_t unit;
  uint8_t name_space;
  uint16_t desc;
} ble_gatts_char_pf_t;

typedef struct {
  ble_gatt_char_props_t char_props;
  ble_gatt_char_ext_props_t char_ext_props;
  uint8_t const* p_char_user_desc;
  uint16_t char_user_desc_max_size;
  uint16_t char_user_desc_size;
  ble_gatts_char_pf_t const* p_char_pf;
  ble_gatts_attr_md_t const* p_user_desc_md;
  ble_gatts_attr_md_t const* p_cccd_md;
  ble_gatts_attr_md_t const* p_sccd_md;
} ble_gatts_char_md_t;

typedef struct {
  uint16_t value_handle;
  uint16_t user_desc_handle;
  uint16_t cccd_handle;
  uint16_t sccd_handle;
} ble_gatts_char_handles_t;

typedef struct {
  uint16_t handle;
  uint8_t type;  // BLE_GATT_HVX_*
  uint16_t offset;
  uint16_t* p_len;  // in: bytes to send; out: bytes written to the value (0 when refused for length)
  uint8_t const* p_data;
} ble_gatts_hvx_params_t;

typedef struct {
  uint16_t gatt_status;
  uint8_t update : 1;
  uint16_t offset;
  uint16_t len;
  uint8_t const* p_data;
} ble_gatts_authorize_params_t;

typedef struct {
  uint8_t type;  // BLE_GATTS_AUTHORIZE_TYPE_*
  union {
    ble_gatts_authorize_params_t read;
    ble_gatts_authorize_params_t write;
  } params;
} ble_gatts_rw_authorize_reply_params_t;

// ---- events ----
typedef struct {
  uint16_t handle;
  ble_uuid_t uuid;
  uint8_t op;  // BLE_GATTS_OP_*
  uint8_t auth_required;
  uint16_t offset;
  uint16_t len;
  uint8_t data[1];  // len bytes follow
} ble_gatts_evt_write_t;

typedef struct {
  uint16_t handle;
  ble_uuid_t uuid;
  uint16_t offset;
} ble_gatts_evt_read_t;

typedef struct {
  uint8_t type;
  union {
    ble_gatts_evt_read_t read;
    ble_gatts_evt_write_t write;
  } request;
} ble_gatts_evt_rw_authorize_request_t;

typedef struct {
  uint8_t hint;
} ble_gatts_evt_sys_attr_missing_t;

typedef struct {
  uint16_t handle;
} ble_gatts_evt_hvc_t;

typedef struct {
  uint16_t client_rx_mtu;
} ble_gatts_evt_exchange_mtu_request_t;

typedef struct {
  uint8_t src;
} ble_gatts_evt_timeout_t;

typedef struct {
  uint8_t count;
} ble_gatts_evt_hvn_tx_complete_t;

typedef struct {
  uint16_t conn_handle;
  union {
    ble_gatts_evt_write_t write;
    ble_gatts_evt_rw_authorize_request_t authorize_request;
    ble_gatts_evt_sys_attr_missing_t sys_attr_missing;
    ble_gatts_evt_hvc_t hvc;
    ble_gatts_evt_exchange_mtu_request_t exchange_mtu_request;
    ble_gatts_evt_timeout_t timeout;
    ble_gatts_evt_hvn_tx_complete_t hvn_tx_complete;
  } params;
} ble_gatts_evt_t;

// ---- configuration (sd_ble_cfg_set) ----
typedef struct {
  uint8_t hvn_tx_queue_size;
} ble_gatts_conn_cfg_t;

typedef struct {
  uint32_t attr_tab_size;  // bytes, a multiple of 4, at least BLE_GATTS_ATTR_TAB_SIZE_MIN
} ble_gatts_cfg_attr_tab_size_t;

typedef struct {
  uint8_t service_changed : 1;
} ble_gatts_cfg_service_changed_t;

#ifdef __cplusplus
extern "C" {
#endif

// NRF_ERROR_NO_MEM when the attribute table is full.
uint32_t sd_ble_gatts_service_add(uint8_t type, ble_uuid_t const* p_uuid, uint16_t* p_handle);
// To the service added last. NRF_ERROR_INVALID_PARAM for inconsistent metadata.
uint32_t sd_ble_gatts_characteristic_add(uint16_t service_handle, ble_gatts_char_md_t const* p_char_md,
                                         ble_gatts_attr_t const* p_attr_char_value,
                                         ble_gatts_char_handles_t* p_handles);
// With a conn_handle, CCCD values are those of that link.
uint32_t sd_ble_gatts_value_set(uint16_t conn_handle, uint16_t handle, ble_gatts_value_t* p_value);
uint32_t sd_ble_gatts_value_get(uint16_t conn_handle, uint16_t handle, ble_gatts_value_t* p_value);
uint32_t sd_ble_gatts_hvx(uint16_t conn_handle, ble_gatts_hvx_params_t const* p_hvx_params);
// The link's system attributes (the CCCD values) as an opaque block: NULL restores the defaults.
uint32_t sd_ble_gatts_sys_attr_set(uint16_t conn_handle, uint8_t const* p_sys_attr_data, uint16_t len,
                                   uint32_t flags);
// Copies the block into the buffer (NULL asks only for its length in *p_len).
uint32_t sd_ble_gatts_sys_attr_get(uint16_t conn_handle, uint8_t* p_sys_attr_data, uint16_t* p_len,
                                   uint32_t flags);
uint32_t sd_ble_gatts_exchange_mtu_reply(uint16_t conn_handle, uint16_t server_rx_mtu);
uint32_t sd_ble_gatts_rw_authorize_reply(uint16_t conn_handle,
                                         ble_gatts_rw_authorize_reply_params_t const* p_rw_authorize_reply_params);

#ifdef __cplusplus
}
#endif
