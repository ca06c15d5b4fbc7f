// The stack's GAP: device name, preferred connection parameters, advertising, the one link,
// its parameters, PHY and data length, and the security manager (legacy pairing and encryption).
//
// Defined behaviour (as the simulated stack implements it):
//  - One advertising set (handle 0 once configured), legacy PDUs only, on the 1 Mbit/s PHY.
//    Connectable advertising ends when a central connects (no BLE_GAP_EVT_ADV_SET_TERMINATED is
//    raised for that) or at its duration (with the event).
//  - sd_ble_gap_disconnect: the link ends at its next connection event; the
//    BLE_GAP_EVT_DISCONNECTED that follows carries BLE_HCI_LOCAL_HOST_TERMINATED_CONNECTION, the
//    central sees the reason given here. Only 0x13, 0x14, 0x15 and 0x3B are accepted.
//  - sd_ble_gap_conn_param_update (peripheral): asks the central; its answer arrives as a
//    BLE_GAP_EVT_CONN_PARAM_UPDATE with the parameters it chose.
//  - Security: legacy pairing with the method the Bluetooth Core standard derives from
//    both sides' IO capabilities and MITM flags; the passkey is six random digits. A key request
//    for LE Secure Connections (BLE_GAP_EVT_LESC_DHKEY_REQUEST) that is not answered stalls the
//    pairing until the 30 s SMP time-out (BLE_GAP_SEC_STATUS_TIMEOUT).
// Undefined: passing pointers that do not stay valid for as long as the call's documentation
// says (the key set of sd_ble_gap_sec_params_reply until BLE_GAP_EVT_AUTH_STATUS).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble_types.h"
#include "nrf_error.h"

// ---- events ----
#define BLE_GAP_EVT_BASE 0x10
enum BLE_GAP_EVTS {
  BLE_GAP_EVT_CONNECTED = BLE_GAP_EVT_BASE,  // 0x10
  BLE_GAP_EVT_DISCONNECTED,                  // 0x11
  BLE_GAP_EVT_CONN_PARAM_UPDATE,             // 0x12
  BLE_GAP_EVT_SEC_PARAMS_REQUEST,            // 0x13
  BLE_GAP_EVT_SEC_INFO_REQUEST,              // 0x14
  BLE_GAP_EVT_PASSKEY_DISPLAY,               // 0x15
  BLE_GAP_EVT_KEY_PRESSED,                   // 0x16
  BLE_GAP_EVT_AUTH_KEY_REQUEST,              // 0x17
  BLE_GAP_EVT_LESC_DHKEY_REQUEST,            // 0x18
  BLE_GAP_EVT_AUTH_STATUS,                   // 0x19
  BLE_GAP_EVT_CONN_SEC_UPDATE,               // 0x1A
  BLE_GAP_EVT_TIMEOUT,                       // 0x1B
  BLE_GAP_EVT_RSSI_CHANGED,                  // 0x1C
  BLE_GAP_EVT_ADV_REPORT,                    // 0x1D
  BLE_GAP_EVT_SEC_REQUEST,                   // 0x1E
  BLE_GAP_EVT_CONN_PARAM_UPDATE_REQUEST,     // 0x1F
  BLE_GAP_EVT_SCAN_REQ_REPORT,               // 0x20
  BLE_GAP_EVT_PHY_UPDATE_REQUEST,            // 0x21
  BLE_GAP_EVT_PHY_UPDATE,                    // 0x22
  BLE_GAP_EVT_DATA_LENGTH_UPDATE_REQUEST,    // 0x23
  BLE_GAP_EVT_DATA_LENGTH_UPDATE,            // 0x24
  BLE_GAP_EVT_QOS_CHANNEL_SURVEY_REPORT,     // 0x25
  BLE_GAP_EVT_ADV_SET_TERMINATED,            // 0x26
};

// ---- roles, addresses ----
#define BLE_GAP_ROLE_INVALID 0x0
#define BLE_GAP_ROLE_PERIPH 0x1
#define BLE_GAP_ROLE_CENTRAL 0x2

#define BLE_GAP_ADDR_TYPE_PUBLIC 0x00
#define BLE_GAP_ADDR_TYPE_RANDOM_STATIC 0x01
#define BLE_GAP_ADDR_TYPE_RANDOM_PRIVATE_RESOLVABLE 0x02
#define BLE_GAP_ADDR_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE 0x03
#define BLE_GAP_ADDR_LEN 6

typedef struct {
  uint8_t addr_id_peer : 1;
  uint8_t addr_type : 7;
  uint8_t addr[BLE_GAP_ADDR_LEN];  // least significant byte first
} ble_gap_addr_t;

// ---- connection parameters (intervals in 1.25 ms, time-out in 10 ms) ----
#define BLE_GAP_CP_MIN_CONN_INTVL_NONE 0xFFFF
#define BLE_GAP_CP_MIN_CONN_INTVL_MIN 0x0006
#define BLE_GAP_CP_MIN_CONN_INTVL_MAX 0x0C80
#define BLE_GAP_CP_MAX_CONN_INTVL_NONE 0xFFFF
#define BLE_GAP_CP_MAX_CONN_INTVL_MIN 0x0006
#define BLE_GAP_CP_MAX_CONN_INTVL_MAX 0x0C80
#define BLE_GAP_CP_SLAVE_LATENCY_MAX 0x01F3
#define BLE_GAP_CP_CONN_SUP_TIMEOUT_NONE 0xFFFF
#define BLE_GAP_CP_CONN_SUP_TIMEOUT_MIN 0x000A
#define BLE_GAP_CP_CONN_SUP_TIMEOUT_MAX 0x0C80

typedef struct {
  uint16_t min_conn_interval;
  uint16_t max_conn_interval;
  uint16_t slave_latency;
  uint16_t conn_sup_timeout;
} ble_gap_conn_params_t;

// ---- security modes ----
typedef struct {
  uint8_t sm : 4;  // security mode (1 or 2; 0 = no access)
  uint8_t lv : 4;  // level (1 open, 2 unauthenticated encryption, 3 authenticated, 4 LESC)
} ble_gap_conn_sec_mode_t;

#define BLE_GAP_CONN_SEC_MODE_SET_NO_ACCESS(ptr) \
  do {                                           \
    (ptr)->sm = 0;                               \
    (ptr)->lv = 0;                               \
  } while (0)
#define BLE_GAP_CONN_SEC_MODE_SET_OPEN(ptr) \
  do {                                      \
    (ptr)->sm = 1;                          \
    (ptr)->lv = 1;                          \
  } while (0)
#define BLE_GAP_CONN_SEC_MODE_SET_ENC_NO_MITM(ptr) \
  do {                                             \
    (ptr)->sm = 1;                                 \
    (ptr)->lv = 2;                                 \
  } while (0)
#define BLE_GAP_CONN_SEC_MODE_SET_ENC_WITH_MITM(ptr) \
  do {                                               \
    (ptr)->sm = 1;                                   \
    (ptr)->lv = 3;                                   \
  } while (0)
#define BLE_GAP_CONN_SEC_MODE_SET_LESC_ENC_WITH_MITM(ptr) \
  do {                                                    \
    (ptr)->sm = 1;                                        \
    (ptr)->lv = 4;                                        \
  } while (0)

typedef struct {
  ble_gap_conn_sec_mode_t sec_mode;
  uint8_t encr_key_size;
} ble_gap_conn_sec_t;

// ---- security parameters and keys ----
#define BLE_GAP_IO_CAPS_DISPLAY_ONLY 0x00
#define BLE_GAP_IO_CAPS_DISPLAY_YESNO 0x01
#define BLE_GAP_IO_CAPS_KEYBOARD_ONLY 0x02
#define BLE_GAP_IO_CAPS_NONE 0x03
#define BLE_GAP_IO_CAPS_KEYBOARD_DISPLAY 0x04

#define BLE_GAP_AUTH_KEY_TYPE_NONE 0x00
#define BLE_GAP_AUTH_KEY_TYPE_PASSKEY 0x01
#define BLE_GAP_AUTH_KEY_TYPE_OOB 0x02

#define BLE_GAP_PASSKEY_LEN 6
#define BLE_GAP_SEC_KEY_LEN 16
#define BLE_GAP_SEC_RAND_LEN 8
#define BLE_GAP_SEC_MIN_KEY_SIZE 7
#define BLE_GAP_SEC_MAX_KEY_SIZE 16

// Status of a security procedure (BLE_GAP_EVT_AUTH_STATUS, sd_ble_gap_sec_params_reply).
#define BLE_GAP_SEC_STATUS_SUCCESS 0x00
#define BLE_GAP_SEC_STATUS_TIMEOUT 0x01
#define BLE_GAP_SEC_STATUS_PDU_INVALID 0x02
#define BLE_GAP_SEC_STATUS_PASSKEY_ENTRY_FAILED 0x81
#define BLE_GAP_SEC_STATUS_OOB_NOT_AVAILABLE 0x82
#define BLE_GAP_SEC_STATUS_AUTH_REQ 0x83
#define BLE_GAP_SEC_STATUS_CONFIRM_VALUE 0x84
#define BLE_GAP_SEC_STATUS_PAIRING_NOT_SUPP 0x85
#define BLE_GAP_SEC_STATUS_ENC_KEY_SIZE 0x86
#define BLE_GAP_SEC_STATUS_SMP_CMD_UNSUPPORTED 0x87
#define BLE_GAP_SEC_STATUS_UNSPECIFIED 0x88
#define BLE_GAP_SEC_STATUS_REPEATED_ATTEMPTS 0x89
#define BLE_GAP_SEC_STATUS_INVALID_PARAMS 0x8A
#define BLE_GAP_SEC_STATUS_DHKEY_FAILURE 0x8B
#define BLE_GAP_SEC_STATUS_NUM_COMP_FAILURE 0x8C
#define BLE_GAP_SEC_STATUS_BR_EDR_IN_PROG 0x8D
#define BLE_GAP_SEC_STATUS_X_TRANS_KEY_DISALLOWED 0x8E

#define BLE_GAP_SEC_STATUS_SOURCE_LOCAL 0x00
#define BLE_GAP_SEC_STATUS_SOURCE_REMOTE 0x01

typedef struct {
  uint8_t enc : 1;   // long-term key and master identification
  uint8_t id : 1;    // identity resolving key and identity address
  uint8_t sign : 1;  // connection signature resolving key
  uint8_t link : 1;  // BR/EDR link key
} ble_gap_sec_kdist_t;

typedef struct {
  uint8_t bond : 1;
  uint8_t mitm : 1;
  uint8_t lesc : 1;
  uint8_t keypress : 1;
  uint8_t io_caps : 3;
  uint8_t oob : 1;
  uint8_t min_key_size;
  uint8_t max_key_size;
  ble_gap_sec_kdist_t kdist_own;
  ble_gap_sec_kdist_t kdist_peer;
} ble_gap_sec_params_t;

typedef struct {
  uint8_t lv1 : 1;
  uint8_t lv2 : 1;
  uint8_t lv3 : 1;
  uint8_t lv4 : 1;
} ble_gap_sec_levels_t;

typedef struct {
  uint8_t ltk[BLE_GAP_SEC_KEY_LEN];
  uint8_t lesc : 1;
  uint8_t auth : 1;     // generated by an authenticated (MITM-protected) pairing
  uint8_t ltk_len : 6;
} ble_gap_enc_info_t;

typedef struct {
  uint16_t ediv;
  uint8_t rand[BLE_GAP_SEC_RAND_LEN];
} ble_gap_master_id_t;

typedef struct {
  ble_gap_enc_info_t enc_info;
  ble_gap_master_id_t master_id;
} ble_gap_enc_key_t;

typedef struct {
  uint8_t irk[BLE_GAP_SEC_KEY_LEN];
} ble_gap_irk_t;

typedef struct {
  ble_gap_irk_t id_info;
  ble_gap_addr_t id_addr_info;
} ble_gap_id_key_t;

typedef struct {
  uint8_t csrk[BLE_GAP_SEC_KEY_LEN];
} ble_gap_sign_info_t;

typedef struct {
  uint8_t pk[64];
} ble_gap_lesc_p256_pk_t;

typedef struct {
  uint8_t key[32];
} ble_gap_lesc_dhkey_t;

typedef struct {
  ble_gap_enc_key_t* p_enc_key;
  ble_gap_id_key_t* p_id_key;
  ble_gap_sign_info_t* p_sign_key;
  ble_gap_lesc_p256_pk_t* p_pk;
} ble_gap_sec_keys_t;

// Where the stack writes the keys that the pairing distributes.
typedef struct {
  ble_gap_sec_keys_t keys_own;
  ble_gap_sec_keys_t keys_peer;
} ble_gap_sec_keyset_t;

// ---- PHY and data length ----
#define BLE_GAP_PHY_AUTO 0x00
#define BLE_GAP_PHY_1MBPS 0x01
#define BLE_GAP_PHY_2MBPS 0x02
#define BLE_GAP_PHY_CODED 0x04
#define BLE_GAP_PHY_NOT_SET 0xFF

typedef struct {
  uint8_t tx_phys;
  uint8_t rx_phys;
} ble_gap_phys_t;

#define BLE_GAP_DATA_LENGTH_AUTO 0

typedef struct {
  uint16_t max_tx_octets;
  uint16_t max_rx_octets;
  uint16_t max_tx_time_us;
  uint16_t max_rx_time_us;
} ble_gap_data_length_params_t;

typedef struct {
  uint16_t tx_payload_limited_octets;
  uint16_t rx_payload_limited_octets;
  uint16_t tx_rx_time_limited_us;
} ble_gap_data_length_limitation_t;

// ---- advertising ----
#define BLE_GAP_ADV_SET_HANDLE_NOT_SET 0xFF
#define BLE_GAP_ADV_SET_COUNT_DEFAULT 1
#define BLE_GAP_ADV_SET_DATA_SIZE_MAX 31
#define BLE_GAP_ADV_INTERVAL_MIN 0x000020
#define BLE_GAP_ADV_INTERVAL_MAX 0x004000
#define BLE_GAP_ADV_TIMEOUT_GENERAL_UNLIMITED 0
#define BLE_GAP_ADV_TIMEOUT_LIMITED_MAX 18000

#define BLE_GAP_ADV_TYPE_CONNECTABLE_SCANNABLE_UNDIRECTED 0x01
#define BLE_GAP_ADV_TYPE_CONNECTABLE_NONSCANNABLE_DIRECTED_HIGH_DUTY_CYCLE 0x02
#define BLE_GAP_ADV_TYPE_CONNECTABLE_NONSCANNABLE_DIRECTED 0x03
#define BLE_GAP_ADV_TYPE_NONCONNECTABLE_SCANNABLE_UNDIRECTED 0x04
#define BLE_GAP_ADV_TYPE_NONCONNECTABLE_NONSCANNABLE_UNDIRECTED 0x05

#define BLE_GAP_ADV_FP_ANY 0x00
#define BLE_GAP_ADV_FP_FILTER_SCANREQ 0x01
#define BLE_GAP_ADV_FP_FILTER_CONNREQ 0x02
#define BLE_GAP_ADV_FP_FILTER_BOTH 0x03

#define BLE_GAP_ADV_FLAG_LE_LIMITED_DISC_MODE 0x01
#define BLE_GAP_ADV_FLAG_LE_GENERAL_DISC_MODE 0x02
#define BLE_GAP_ADV_FLAG_BR_EDR_NOT_SUPPORTED 0x04
#define BLE_GAP_ADV_FLAGS_LE_ONLY_LIMITED_DISC_MODE 0x05
#define BLE_GAP_ADV_FLAGS_LE_ONLY_GENERAL_DISC_MODE 0x06

// AD types of the advertising data.
#define BLE_GAP_AD_TYPE_FLAGS 0x01
#define BLE_GAP_AD_TYPE_16BIT_SERVICE_UUID_MORE_AVAILABLE 0x02
#define BLE_GAP_AD_TYPE_16BIT_SERVICE_UUID_COMPLETE 0x03
#define BLE_GAP_AD_TYPE_32BIT_SERVICE_UUID_MORE_AVAILABLE 0x04
#define BLE_GAP_AD_TYPE_32BIT_SERVICE_UUID_COMPLETE 0x05
#define BLE_GAP_AD_TYPE_128BIT_SERVICE_UUID_MORE_AVAILABLE 0x06
#define BLE_GAP_AD_TYPE_128BIT_SERVICE_UUID_COMPLETE 0x07
#define BLE_GAP_AD_TYPE_SHORT_LOCAL_NAME 0x08
#define BLE_GAP_AD_TYPE_COMPLETE_LOCAL_NAME 0x09
#define BLE_GAP_AD_TYPE_TX_POWER_LEVEL 0x0A
#define BLE_GAP_AD_TYPE_SLAVE_CONNECTION_INTERVAL_RANGE 0x12
#define BLE_GAP_AD_TYPE_SOLICITED_SERVICE_UUIDS_16BIT 0x14
#define BLE_GAP_AD_TYPE_SOLICITED_SERVICE_UUIDS_128BIT 0x15
#define BLE_GAP_AD_TYPE_SERVICE_DATA 0x16
#define BLE_GAP_AD_TYPE_APPEARANCE 0x19
#define BLE_GAP_AD_TYPE_LE_BLUETOOTH_DEVICE_ADDRESS 0x1B
#define BLE_GAP_AD_TYPE_MANUFACTURER_SPECIFIC_DATA 0xFF

typedef struct {
  uint8_t type;  // BLE_GAP_ADV_TYPE_*
  uint8_t anonymous : 1;
  uint8_t include_tx_power : 1;
} ble_gap_adv_properties_t;

typedef struct {
  ble_gap_adv_properties_t properties;
  ble_gap_addr_t const* p_peer_addr;
  uint32_t interval;       // in 0.625 ms
  uint16_t duration;       // in 10 ms, 0 = no limit
  uint8_t max_adv_evts;
  uint8_t channel_mask[5];
  uint8_t filter_policy;
  uint8_t primary_phy;
  uint8_t secondary_phy;
  uint8_t set_id : 4;
  uint8_t scan_req_notification : 1;
} ble_gap_adv_params_t;

// The buffers stay the application's; the stack reads them while advertising.
typedef struct {
  ble_data_t adv_data;
  ble_data_t scan_rsp_data;
} ble_gap_adv_data_t;

// ---- event parameters ----
typedef struct {
  ble_gap_addr_t peer_addr;
  uint8_t role;
  ble_gap_conn_params_t conn_params;
  uint8_t adv_handle;
  ble_gap_adv_data_t adv_data;
} ble_gap_evt_connected_t;

typedef struct {
  uint8_t reason;  // HCI status code
} ble_gap_evt_disconnected_t;

typedef struct {
  ble_gap_conn_params_t conn_params;
} ble_gap_evt_conn_param_update_t;

typedef struct {
  ble_gap_sec_params_t peer_params;
} ble_gap_evt_sec_params_request_t;

typedef struct {
  ble_gap_addr_t peer_addr;
  ble_gap_master_id_t master_id;
  uint8_t enc_info : 1;
  uint8_t id_info : 1;
  uint8_t sign_info : 1;
} ble_gap_evt_sec_info_request_t;

typedef struct {
  uint8_t passkey[BLE_GAP_PASSKEY_LEN];  // ASCII digits, not terminated
  uint8_t match_request : 1;
} ble_gap_evt_passkey_display_t;

typedef struct {
  uint8_t kp_not;
} ble_gap_evt_key_pressed_t;

typedef struct {
  uint8_t key_type;
} ble_gap_evt_auth_key_request_t;

typedef struct {
  ble_gap_lesc_p256_pk_t* p_pk_peer;
  uint8_t oobd_req : 1;
} ble_gap_evt_lesc_dhkey_request_t;

typedef struct {
  uint8_t auth_status;  // BLE_GAP_SEC_STATUS_*
  uint8_t error_src : 2;
  uint8_t bonded : 1;
  uint8_t lesc : 1;
  ble_gap_sec_levels_t sm1_levels;
  ble_gap_sec_levels_t sm2_levels;
  ble_gap_sec_kdist_t kdist_own;
  ble_gap_sec_kdist_t kdist_peer;
} ble_gap_evt_auth_status_t;

typedef struct {
  ble_gap_conn_sec_t conn_sec;
} ble_gap_evt_conn_sec_update_t;

#define BLE_GAP_TIMEOUT_SRC_SCAN 0x01
#define BLE_GAP_TIMEOUT_SRC_CONN 0x02
#define BLE_GAP_TIMEOUT_SRC_AUTH_PAYLOAD 0x03

typedef struct {
  uint8_t src;
} ble_gap_evt_timeout_t;

typedef struct {
  int8_t rssi;
  uint8_t ch_index;
} ble_gap_evt_rssi_changed_t;

typedef struct {
  uint8_t bond : 1;
  uint8_t mitm : 1;
  uint8_t lesc : 1;
  uint8_t keypress : 1;
} ble_gap_evt_sec_request_t;

typedef struct {
  ble_gap_conn_params_t conn_params;
} ble_gap_evt_conn_param_update_request_t;

typedef struct {
  ble_gap_phys_t peer_preferred_phys;
} ble_gap_evt_phy_update_request_t;

typedef struct {
  uint8_t status;  // HCI status code
  uint8_t tx_phy;
  uint8_t rx_phy;
} ble_gap_evt_phy_update_t;

typedef struct {
  ble_gap_data_length_params_t peer_params;
} ble_gap_evt_data_length_update_request_t;

typedef struct {
  ble_gap_data_length_params_t effective_params;
} ble_gap_evt_data_length_update_t;

#define BLE_GAP_EVT_ADV_SET_TERMINATED_REASON_TIMEOUT 0x01
#define BLE_GAP_EVT_ADV_SET_TERMINATED_REASON_LIMIT_REACHED 0x02

typedef struct {
  uint8_t reason;
  uint8_t adv_handle;
  uint8_t num_completed_adv_events;
  ble_gap_adv_data_t adv_data;
} ble_gap_evt_adv_set_terminated_t;

typedef struct {
  uint16_t conn_handle;
  union {
    ble_gap_evt_connected_t connected;
    ble_gap_evt_disconnected_t disconnected;
    ble_gap_evt_conn_param_update_t conn_param_update;
    ble_gap_evt_sec_params_request_t sec_params_request;
    ble_gap_evt_sec_info_request_t sec_info_request;
    ble_gap_evt_passkey_display_t passkey_display;
    ble_gap_evt_key_pressed_t key_pressed;
    ble_gap_evt_auth_key_request_t auth_key_request;
    ble_gap_evt_lesc_dhkey_request_t lesc_dhkey_request;
    ble_gap_evt_auth_status_t auth_status;
    ble_gap_evt_conn_sec_update_t conn_sec_update;
    ble_gap_evt_timeout_t timeout;
    ble_gap_evt_rssi_changed_t rssi_changed;
    ble_gap_evt_sec_request_t sec_request;
    ble_gap_evt_conn_param_update_request_t conn_param_update_request;
    ble_gap_evt_phy_update_request_t phy_update_request;
    ble_gap_evt_phy_update_t phy_update;
    ble_gap_evt_data_length_update_request_t data_length_update_request;
    ble_gap_evt_data_length_update_t data_length_update;
    ble_gap_evt_adv_set_terminated_t adv_set_terminated;
  } params;
} ble_gap_evt_t;

// ---- configuration (sd_ble_cfg_set) ----
typedef struct {
  uint8_t conn_count;     // links of this tag
  uint16_t event_length;  // in 1.25 ms units
} ble_gap_conn_cfg_t;

typedef struct {
  uint8_t adv_set_count;
  uint8_t periph_role_count;
  uint8_t central_role_count;
  uint8_t central_sec_count;
  uint8_t qos_channel_survey_role_available : 1;
} ble_gap_cfg_role_count_t;

typedef struct {
  ble_gap_conn_sec_mode_t write_perm;
  uint8_t vloc : 2;
  uint8_t* p_value;
  uint16_t current_len;
  uint16_t max_len;
} ble_gap_cfg_device_name_t;

#define BLE_GAP_DEVNAME_DEFAULT "nRF5x"
#define BLE_GAP_DEVNAME_DEFAULT_LEN 31
#define BLE_GAP_DEVNAME_MAX_LEN 248

#ifdef __cplusplus
extern "C" {
#endif

// Name of the GAP Device Name characteristic, advertised by the advertising module.
// NRF_ERROR_INVALID_ADDR for a NULL name with a length, NRF_ERROR_DATA_SIZE above the maximum.
uint32_t sd_ble_gap_device_name_set(ble_gap_conn_sec_mode_t const* p_write_perm, uint8_t const* p_dev_name,
                                    uint16_t len);
// Copies at most *p_len bytes and sets *p_len to the name's length.
uint32_t sd_ble_gap_device_name_get(uint8_t* p_dev_name, uint16_t* p_len);
uint32_t sd_ble_gap_appearance_set(uint16_t appearance);
uint32_t sd_ble_gap_appearance_get(uint16_t* p_appearance);
// Peripheral Preferred Connection Parameters. NRF_ERROR_INVALID_PARAM for values out of range.
uint32_t sd_ble_gap_ppcp_set(ble_gap_conn_params_t const* p_conn_params);
uint32_t sd_ble_gap_ppcp_get(ble_gap_conn_params_t* p_conn_params);
uint32_t sd_ble_gap_addr_get(ble_gap_addr_t* p_addr);
uint32_t sd_ble_gap_tx_power_set(uint8_t role, uint16_t handle, int8_t tx_power);

// Configures the one advertising set; *p_adv_handle BLE_GAP_ADV_SET_HANDLE_NOT_SET creates it
// (handle 0). NRF_ERROR_INVALID_STATE while advertising with new parameters,
// NRF_ERROR_INVALID_LENGTH for data over 31 bytes, NRF_ERROR_INVALID_PARAM for bad parameters.
uint32_t sd_ble_gap_adv_set_configure(uint8_t* p_adv_handle, ble_gap_adv_data_t const* p_adv_data,
                                      ble_gap_adv_params_t const* p_adv_params);
// NRF_ERROR_INVALID_STATE when already advertising or not configured; NRF_ERROR_CONN_COUNT for
// connectable advertising while the one peripheral link is in use.
uint32_t sd_ble_gap_adv_start(uint8_t adv_handle, uint8_t conn_cfg_tag);
uint32_t sd_ble_gap_adv_stop(uint8_t adv_handle);

// BLE_ERROR_INVALID_CONN_HANDLE for no such link; NRF_ERROR_INVALID_STATE when the link is
// already being ended; NRF_ERROR_INVALID_PARAM for a reason that is not accepted.
uint32_t sd_ble_gap_disconnect(uint16_t conn_handle, uint8_t hci_status_code);
// NULL asks for the preferred parameters. NRF_ERROR_BUSY while an update is in progress.
uint32_t sd_ble_gap_conn_param_update(uint16_t conn_handle, ble_gap_conn_params_t const* p_conn_params);
uint32_t sd_ble_gap_phy_update(uint16_t conn_handle, ble_gap_phys_t const* p_gap_phys);
uint32_t sd_ble_gap_data_length_update(uint16_t conn_handle, ble_gap_data_length_params_t const* p_dl_params,
                                       ble_gap_data_length_limitation_t* p_dl_limitation);

// Security. As peripheral, sd_ble_gap_authenticate sends a Security Request to the central.
uint32_t sd_ble_gap_authenticate(uint16_t conn_handle, ble_gap_sec_params_t const* p_sec_params);
// Answers BLE_GAP_EVT_SEC_PARAMS_REQUEST: BLE_GAP_SEC_STATUS_SUCCESS with the device's
// parameters and the key set the distributed keys go to, or a failure status (then no
// parameters). NRF_ERROR_INVALID_STATE when no request is pending.
uint32_t sd_ble_gap_sec_params_reply(uint16_t conn_handle, uint8_t sec_status, ble_gap_sec_params_t const* p_sec_params,
                                     ble_gap_sec_keyset_t const* p_sec_keyset);
uint32_t sd_ble_gap_auth_key_reply(uint16_t conn_handle, uint8_t key_type, uint8_t const* p_key);
uint32_t sd_ble_gap_lesc_dhkey_reply(uint16_t conn_handle, ble_gap_lesc_dhkey_t const* p_dhkey);
// Answers BLE_GAP_EVT_SEC_INFO_REQUEST; NULL key means none (the central's encryption fails with
// PIN or key missing).
uint32_t sd_ble_gap_sec_info_reply(uint16_t conn_handle, ble_gap_enc_info_t const* p_enc_info,
                                   ble_gap_irk_t const* p_id_info, ble_gap_sign_info_t const* p_sign_info);
uint32_t sd_ble_gap_conn_sec_get(uint16_t conn_handle, ble_gap_conn_sec_t* p_conn_sec);
uint32_t sd_ble_gap_rssi_start(uint16_t conn_handle, uint8_t threshold_dbm, uint8_t skip_count);
uint32_t sd_ble_gap_rssi_stop(uint16_t conn_handle);

#ifdef __cplusplus
}
#endif
