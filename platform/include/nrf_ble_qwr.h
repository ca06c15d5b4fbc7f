// The queued-write module, built with NRF_BLE_QWR_MAX_ATTR 0: no attribute takes queued (long)
// writes, so the module refuses them for the link it is bound to.
//
// Defined behaviour: a BLE_EVT_USER_MEM_REQUEST is answered with no memory; when the stack
// answers that reply with NRF_ERROR_BUSY the reply is kept and repeated on the next event. Every
// prepare write and every execute-now authorisation request is answered with
// NRF_BLE_QWR_REJ_REQUEST_ERR_CODE; an execute-cancel with success. Errors of these replies go to
// error_handler, except BLE_ERROR_INVALID_CONN_HANDLE (the link ended before the reply), which
// needs none. The link is forgotten at its disconnection.
// Undefined: a module instance that is not initialised.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"
#include "nrf_sdh_ble.h"
#include "sdk_config.h"
#include "sdk_errors.h"

#define NRF_BLE_QWR_REJ_REQUEST_ERR_CODE BLE_GATT_STATUS_ATTERR_APP_BEGIN

typedef void (*nrf_ble_qwr_error_handler_t)(uint32_t nrf_error);

typedef struct {
  nrf_ble_qwr_error_handler_t error_handler;
} nrf_ble_qwr_init_t;

// The instance; its contents belong to the module.
typedef struct {
  uint8_t initialized;
  uint16_t conn_handle;
  nrf_ble_qwr_error_handler_t error_handler;
  bool is_user_mem_reply_pending;
} nrf_ble_qwr_t;

#define NRF_BLE_QWR_BLE_OBSERVER_RANK 2

#define NRF_BLE_QWR_DEF(_name)   \
  static nrf_ble_qwr_t _name;    \
  NRF_SDH_BLE_OBSERVER_RANKED(_name##_obs, NRF_BLE_QWR_BLE_OBSERVER_PRIO, NRF_BLE_QWR_BLE_OBSERVER_RANK, \
                              nrf_ble_qwr_on_ble_evt, &_name)

#ifdef __cplusplus
extern "C" {
#endif

// NRF_ERROR_INVALID_STATE when already initialised.
ret_code_t nrf_ble_qwr_init(nrf_ble_qwr_t* p_qwr, nrf_ble_qwr_init_t const* p_qwr_init);
// NRF_ERROR_INVALID_STATE before init.
ret_code_t nrf_ble_qwr_conn_handle_assign(nrf_ble_qwr_t* p_qwr, uint16_t conn_handle);
void nrf_ble_qwr_on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context);

#ifdef __cplusplus
}
#endif
