// The advertising module: advertising modes on the stack's one advertising set, and the
// restart after a disconnection.
//
// Defined behaviour:
//  - ble_advertising_init checks the modes (the interval of every enabled mode within
//    BLE_GAP_ADV_INTERVAL_MIN..MAX), encodes the advertising data and scan response into the
//    instance and configures the set. NRF_ERROR_INVALID_PARAM for bad modes, the encoder's or the
//    stack's error otherwise.
//  - ble_advertising_start(FAST) starts connectable, scannable undirected advertising at the fast
//    interval for the fast time-out (0: no end) on 1 Mbit/s, then reports BLE_ADV_EVT_FAST to the
//    event handler before returning. A mode that is not enabled falls through to the next (fast,
//    slow, idle); BLE_ADV_MODE_IDLE reports BLE_ADV_EVT_IDLE. NRF_ERROR_INVALID_STATE before
//    init. When a fast or slow time-out ends advertising, the next mode starts (idle last).
//  - On BLE_GAP_EVT_CONNECTED of a peripheral link the instance keeps the link's handle; on its
//    BLE_GAP_EVT_DISCONNECTED, unless ble_adv_on_disconnect_disabled, it starts the fast mode
//    again (from its BLE observer, level 1, so before the application's observer). An error of
//    that restart goes to the error handler if one was given, and is dropped otherwise.
// Undefined: calling it from two contexts at once.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"
#include "ble_advdata.h"
#include "ble_gap.h"
#include "nrf_sdh_ble.h"
#include "sdk_config.h"
#include "sdk_errors.h"

typedef enum {
  BLE_ADV_MODE_IDLE,
  BLE_ADV_MODE_DIRECTED_HIGH_DUTY,
  BLE_ADV_MODE_DIRECTED,
  BLE_ADV_MODE_FAST,
  BLE_ADV_MODE_SLOW,
} ble_adv_mode_t;

typedef enum {
  BLE_ADV_EVT_IDLE,
  BLE_ADV_EVT_DIRECTED_HIGH_DUTY,
  BLE_ADV_EVT_DIRECTED,
  BLE_ADV_EVT_FAST,
  BLE_ADV_EVT_SLOW,
  BLE_ADV_EVT_FAST_WHITELIST,
  BLE_ADV_EVT_SLOW_WHITELIST,
  BLE_ADV_EVT_WHITELIST_REQUEST,
  BLE_ADV_EVT_PEER_ADDR_REQUEST,
} ble_adv_evt_t;

typedef struct {
  bool ble_adv_on_disconnect_disabled;
  bool ble_adv_whitelist_enabled;
  bool ble_adv_directed_high_duty_enabled;
  bool ble_adv_directed_enabled;
  bool ble_adv_fast_enabled;
  bool ble_adv_slow_enabled;
  uint32_t ble_adv_directed_interval;
  uint32_t ble_adv_directed_timeout;
  uint32_t ble_adv_fast_interval;  // in 0.625 ms
  uint32_t ble_adv_fast_timeout;   // in 10 ms, 0 = no end
  uint32_t ble_adv_slow_interval;
  uint32_t ble_adv_slow_timeout;
  bool ble_adv_extended_enabled;
  uint32_t ble_adv_secondary_phy;
  uint32_t ble_adv_primary_phy;
} ble_adv_modes_config_t;

typedef void (*ble_adv_evt_handler_t)(ble_adv_evt_t const adv_evt);
typedef void (*ble_adv_error_handler_t)(uint32_t nrf_error);

typedef struct {
  ble_advdata_t advdata;
  ble_advdata_t srdata;
  ble_adv_modes_config_t config;
  ble_adv_evt_handler_t evt_handler;
  ble_adv_error_handler_t error_handler;
} ble_advertising_init_t;

// The instance; its contents belong to the module.
typedef struct {
  bool initialized;
  bool advertising_start_pending;
  ble_adv_evt_t adv_evt;
  ble_adv_mode_t adv_mode_current;
  ble_adv_modes_config_t adv_modes_config;
  uint8_t conn_cfg_tag;
  uint16_t current_slave_link_conn_handle;
  ble_adv_evt_handler_t evt_handler;
  ble_adv_error_handler_t error_handler;
  uint8_t adv_handle;
  uint8_t enc_advdata[BLE_GAP_ADV_SET_DATA_SIZE_MAX];
  uint8_t enc_scan_rsp_data[BLE_GAP_ADV_SET_DATA_SIZE_MAX];
  ble_gap_adv_data_t adv_data;
  ble_gap_adv_params_t adv_params;
} ble_advertising_t;

#define BLE_ADV_BLE_OBSERVER_RANK 3

#define BLE_ADVERTISING_DEF(_name)    \
  static ble_advertising_t _name;     \
  NRF_SDH_BLE_OBSERVER_RANKED(_name##_ble_obs, BLE_ADV_BLE_OBSERVER_PRIO, BLE_ADV_BLE_OBSERVER_RANK, \
                              ble_advertising_on_ble_evt, &_name)

#ifdef __cplusplus
extern "C" {
#endif

uint32_t ble_advertising_init(ble_advertising_t* const p_advertising, ble_advertising_init_t const* const p_init);
uint32_t ble_advertising_start(ble_advertising_t* const p_advertising, ble_adv_mode_t advertising_mode);
void ble_advertising_conn_cfg_tag_set(ble_advertising_t* const p_advertising, uint8_t ble_cfg_tag);
void ble_advertising_modes_config_set(ble_advertising_t* const p_advertising,
                                      ble_adv_modes_config_t const* const p_adv_modes_config);
void ble_advertising_on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context);

#ifdef __cplusplus
}
#endif
