// Connection-parameter negotiation for the peripheral link.
//
// Defined behaviour (one link at a time):
//  - Acceptable parameters: a connection interval within the preferred minimum and maximum, a
//    slave latency within NRF_BLE_CONN_PARAMS_MAX_SLAVE_LATENCY_DEVIATION of the preferred one and
//    a supervision time-out within NRF_BLE_CONN_PARAMS_MAX_SUPERVISION_TIMEOUT_DEVIATION of it.
//    The preferred parameters are *p_conn_params, or with NULL those read back from the stack
//    (sd_ble_gap_ppcp_get) at init.
//  - At a connection with acceptable parameters: BLE_CONN_PARAMS_EVT_SUCCEEDED at once. Otherwise
//    the first request (sd_ble_gap_conn_param_update with the preferred parameters) follows
//    first_conn_params_update_delay later; after each update that is still not acceptable, the
//    next request follows next_conn_params_update_delay later. When that wait ends after the
//    max_conn_params_update_count-th request, the negotiation fails: BLE_CONN_PARAMS_EVT_FAILED
//    (and, with disconnect_on_fail, a disconnection with 0x3B) from the application timer's
//    interrupt. An acceptable update reports SUCCEEDED and stops the negotiation; a later
//    unacceptable update starts it again with a fresh count.
//  - With start_on_notify_cccd_handle, the negotiation starts at the first write of that CCCD
//    instead of at the connection. It stops at the disconnection.
//  - Errors of the calls it makes go to error_handler, except a request or disconnection for a
//    link that has ended or that the stack is already ending (BLE_ERROR_INVALID_CONN_HANDLE,
//    NRF_ERROR_INVALID_STATE), which is dropped.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"
#include "sdk_errors.h"

typedef enum {
  BLE_CONN_PARAMS_EVT_FAILED,
  BLE_CONN_PARAMS_EVT_SUCCEEDED,
} ble_conn_params_evt_type_t;

typedef struct {
  ble_conn_params_evt_type_t evt_type;
  uint16_t conn_handle;
} ble_conn_params_evt_t;

typedef void (*ble_conn_params_evt_handler_t)(ble_conn_params_evt_t* p_evt);
typedef void (*ble_srv_error_handler_t)(uint32_t nrf_error);

typedef struct {
  ble_gap_conn_params_t* p_conn_params;
  uint32_t first_conn_params_update_delay;  // application timer ticks
  uint32_t next_conn_params_update_delay;   // application timer ticks
  uint8_t max_conn_params_update_count;
  uint16_t start_on_notify_cccd_handle;
  bool disconnect_on_fail;
  ble_conn_params_evt_handler_t evt_handler;
  ble_srv_error_handler_t error_handler;
} ble_conn_params_init_t;

#ifdef __cplusplus
extern "C" {
#endif

// NRF_ERROR_NULL without init; the stack's error when it has no preferred parameters; the
// application timer's error when its timer cannot be created.
uint32_t ble_conn_params_init(ble_conn_params_init_t const* p_init);
uint32_t ble_conn_params_stop(void);
// Asks the central for new preferred parameters on the link.
uint32_t ble_conn_params_change_conn_params(uint16_t conn_handle, ble_gap_conn_params_t* p_new_params);

#ifdef __cplusplus
}
#endif
