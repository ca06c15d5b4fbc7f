// The Nordic UART Service: the central writes to RX, the device notifies on TX.
//
// Service UUID 6E400001-B5A3-F393-E0A9-E50E24DCCA9E (the base registered as the first vendor
// UUID, type BLE_UUID_TYPE_VENDOR_BEGIN), RX 0x0002 (write, write without response, 1 to
// BLE_NUS_MAX_RX_CHAR_LEN bytes), TX 0x0003 (notify, with its CCCD); no security on either.
//
// Defined behaviour:
//  - A write to RX reaches the data handler as BLE_NUS_EVT_RX_DATA with the bytes (valid during
//    the call). A CCCD write that enables or disables TX notifications gives
//    BLE_NUS_EVT_COMM_STARTED / BLE_NUS_EVT_COMM_STOPPED; at a connection whose stored CCCD
//    (of a bonded central) already enables them, BLE_NUS_EVT_COMM_STARTED comes at once. Every
//    completed transmission gives BLE_NUS_EVT_TX_RDY.
//  - ble_nus_data_send: NRF_ERROR_NULL for a NULL instance, NRF_ERROR_NOT_FOUND when no link has
//    the handle, NRF_ERROR_INVALID_STATE before the central enables notifications,
//    NRF_ERROR_INVALID_PARAM for *p_length above BLE_NUS_MAX_DATA_LEN; otherwise the result of
//    sd_ble_gatts_hvx (ble_gatts.h), which may rewrite *p_length, notably NRF_ERROR_RESOURCES
//    while the transmit queue is full.
// Undefined: a NULL p_data or p_length.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"
#include "ble_link_ctx_manager.h"
#include "ble_srv_common.h"
#include "nrf_sdh_ble.h"
#include "sdk_config.h"

#define BLE_UUID_NUS_SERVICE 0x0001
#define BLE_UUID_NUS_RX_CHARACTERISTIC 0x0002
#define BLE_UUID_NUS_TX_CHARACTERISTIC 0x0003

// 6E400000-B5A3-F393-E0A9-E50E24DCCA9E, least significant byte first.
#define NUS_BASE_UUID                                                                                  \
  {                                                                                                    \
    {                                                                                                  \
      0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0, 0x93, 0xF3, 0xA3, 0xB5, 0x00, 0x00, 0x40, 0x6E \
    }                                                                                                  \
  }

#define OPCODE_LENGTH 1
#define HANDLE_LENGTH 2

#define BLE_NUS_MAX_DATA_LEN (NRF_SDH_BLE_GATT_MAX_MTU_SIZE - OPCODE_LENGTH - HANDLE_LENGTH)
#define BLE_NUS_MAX_RX_CHAR_LEN BLE_NUS_MAX_DATA_LEN
#define BLE_NUS_MAX_TX_CHAR_LEN BLE_NUS_MAX_DATA_LEN

typedef enum {
  BLE_NUS_EVT_RX_DATA,
  BLE_NUS_EVT_TX_RDY,
  BLE_NUS_EVT_COMM_STARTED,
  BLE_NUS_EVT_COMM_STOPPED,
} ble_nus_evt_type_t;

typedef struct ble_nus_s ble_nus_t;

typedef struct {
  uint8_t const* p_data;
  uint16_t length;
} ble_nus_evt_rx_data_t;

typedef struct {
  bool is_notification_enabled;
} ble_nus_client_context_t;

typedef struct {
  ble_nus_evt_type_t type;
  ble_nus_t* p_nus;
  uint16_t conn_handle;
  ble_nus_client_context_t* p_link_ctx;
  union {
    ble_nus_evt_rx_data_t rx_data;
  } params;
} ble_nus_evt_t;

typedef void (*ble_nus_data_handler_t)(ble_nus_evt_t* p_evt);

typedef struct {
  ble_nus_data_handler_t data_handler;
} ble_nus_init_t;

// The instance; its contents belong to the module.
struct ble_nus_s {
  blcm_link_ctx_storage_t* const p_link_ctx_storage;
  uint8_t uuid_type;
  uint16_t service_handle;
  ble_gatts_char_handles_t tx_handles;
  ble_gatts_char_handles_t rx_handles;
  ble_nus_data_handler_t data_handler;
};

#define BLE_NUS_BLE_OBSERVER_RANK 1

#define BLE_NUS_DEF(_name, _nus_max_clients)                                                         \
  BLE_LINK_CTX_MANAGER_DEF(CONCAT_2(_name, _link_ctx_storage), (_nus_max_clients),                   \
                           sizeof(ble_nus_client_context_t));                                        \
  static ble_nus_t _name = {&CONCAT_2(_name, _link_ctx_storage), 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0}; \
  NRF_SDH_BLE_OBSERVER_RANKED(_name##_obs, BLE_NUS_BLE_OBSERVER_PRIO, BLE_NUS_BLE_OBSERVER_RANK,        \
                              ble_nus_on_ble_evt, &_name)

#ifdef __cplusplus
extern "C" {
#endif

// Registers the base UUID, the service and both characteristics. NRF_ERROR_NULL for NULL
// arguments; the stack's error otherwise.
uint32_t ble_nus_init(ble_nus_t* p_nus, ble_nus_init_t const* p_nus_init);
uint32_t ble_nus_data_send(ble_nus_t* p_nus, uint8_t* p_data, uint16_t* p_length, uint16_t conn_handle);
void ble_nus_on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context);

#ifdef __cplusplus
}
#endif
