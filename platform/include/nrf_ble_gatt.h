// The GATT module: negotiates the ATT MTU and the data length of every link.
//
// Defined behaviour:
//  - On each new link it starts an ATT MTU exchange for the desired MTU (peripheral links:
//    nrf_ble_gatt_att_mtu_periph_set; NRF_SDH_BLE_GATT_MAX_MTU_SIZE after init; none for 23) and
//    asks for a data length of NRF_SDH_BLE_GAP_DATA_LENGTH octets.
//  - Whichever side starts an exchange, it reports NRF_BLE_GATT_EVT_ATT_MTU_UPDATED with
//    att_mtu_effective = the smaller of the desired MTU and the central's, at least 23, and
//    NRF_BLE_GATT_EVT_DATA_LENGTH_UPDATED with the link's new data length. An exchange the central
//    starts is answered with the desired MTU. The link's first exchange sets its MTU for both
//    directions: one in the other direction after it is answered and reports nothing.
//  - nrf_ble_gatt_att_mtu_periph_set: NRF_ERROR_INVALID_PARAM outside 23..NRF_SDH_BLE_GATT_MAX_MTU_SIZE.
// Undefined: a module instance that is not initialised.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"
#include "nrf_sdh_ble.h"
#include "sdk_config.h"
#include "sdk_errors.h"

#define NRF_BLE_GATT_LINK_COUNT (NRF_SDH_BLE_PERIPHERAL_LINK_COUNT + NRF_SDH_BLE_CENTRAL_LINK_COUNT)

typedef enum {
  NRF_BLE_GATT_EVT_ATT_MTU_UPDATED = 0xA77,
  NRF_BLE_GATT_EVT_DATA_LENGTH_UPDATED = 0xDA7A,
} nrf_ble_gatt_evt_id_t;

typedef struct {
  nrf_ble_gatt_evt_id_t evt_id;
  uint16_t conn_handle;
  union {
    uint16_t att_mtu_effective;
    uint8_t data_length;
  } params;
} nrf_ble_gatt_evt_t;

typedef struct nrf_ble_gatt_s nrf_ble_gatt_t;

typedef void (*nrf_ble_gatt_evt_handler_t)(nrf_ble_gatt_t* p_gatt, nrf_ble_gatt_evt_t const* p_evt);

typedef struct {
  uint16_t att_mtu_desired;
  uint16_t att_mtu_effective;
  bool att_mtu_exchange_pending;
  bool att_mtu_exchange_requested;
  bool att_mtu_exchanged;
  uint8_t data_length_desired;
  uint8_t data_length_effective;
} nrf_ble_gatt_link_t;

// The instance; its contents belong to the module.
struct nrf_ble_gatt_s {
  uint16_t att_mtu_desired_periph;
  uint16_t att_mtu_desired_central;
  uint8_t data_length;
  nrf_ble_gatt_link_t links[NRF_BLE_GATT_LINK_COUNT];
  nrf_ble_gatt_evt_handler_t evt_handler;
};

#define NRF_BLE_GATT_BLE_OBSERVER_RANK 2

#define NRF_BLE_GATT_DEF(_name)  \
  static nrf_ble_gatt_t _name;   \
  NRF_SDH_BLE_OBSERVER_RANKED(_name##_obs, NRF_BLE_GATT_BLE_OBSERVER_PRIO, NRF_BLE_GATT_BLE_OBSERVER_RANK, \
                              nrf_ble_gatt_on_ble_evt, &_name)

#ifdef __cplusplus
extern "C" {
#endif

ret_code_t nrf_ble_gatt_init(nrf_ble_gatt_t* p_gatt, nrf_ble_gatt_evt_handler_t evt_handler);
ret_code_t nrf_ble_gatt_att_mtu_periph_set(nrf_ble_gatt_t* p_gatt, uint16_t desired_mtu);
ret_code_t nrf_ble_gatt_att_mtu_central_set(nrf_ble_gatt_t* p_gatt, uint16_t desired_mtu);
ret_code_t nrf_ble_gatt_data_length_set(nrf_ble_gatt_t* p_gatt, uint16_t conn_handle, uint8_t data_length);
// The link's effective ATT MTU, 0 for an unknown link.
uint16_t nrf_ble_gatt_eff_mtu_get(nrf_ble_gatt_t const* p_gatt, uint16_t conn_handle);
void nrf_ble_gatt_on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context);

#ifdef __cplusplus
}
#endif
