// Encoding of advertising data and scan responses from a description of their fields.
//
// Defined behaviour: fields are written in this order: address, appearance, flags, TX power,
// 16-bit then 128-bit UUID lists (more available, complete, solicited), slave connection interval
// range, manufacturer data, service data, and the name last. The name comes from the stack
// (sd_ble_gap_device_name_get); vendor UUIDs are encoded with the bases registered in the stack.
// NRF_ERROR_DATA_SIZE when the fields do not fit the buffer (*p_len is its size on input and the
// encoded length on output); NRF_ERROR_INVALID_PARAM for a short name of length 0.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble_gap.h"
#include "ble_types.h"
#include "sdk_errors.h"

typedef enum {
  BLE_ADVDATA_NO_NAME,
  BLE_ADVDATA_SHORT_NAME,
  BLE_ADVDATA_FULL_NAME,
} ble_advdata_name_type_t;

typedef struct {
  uint16_t uuid_cnt;
  ble_uuid_t* p_uuids;
} ble_advdata_uuid_list_t;

typedef struct {
  uint16_t min_conn_interval;
  uint16_t max_conn_interval;
} ble_advdata_conn_int_t;

typedef struct {
  uint16_t company_identifier;
  ble_data_t data;
} ble_advdata_manuf_data_t;

typedef struct {
  uint16_t service_uuid;
  ble_data_t data;
} ble_advdata_service_data_t;

typedef struct {
  ble_advdata_name_type_t name_type;
  uint8_t short_name_len;
  bool include_appearance;
  uint8_t flags;
  int8_t* p_tx_power_level;
  ble_advdata_uuid_list_t uuids_more_available;
  ble_advdata_uuid_list_t uuids_complete;
  ble_advdata_uuid_list_t uuids_solicited;
  ble_advdata_conn_int_t* p_slave_conn_int;
  ble_advdata_manuf_data_t* p_manuf_specific_data;
  ble_advdata_service_data_t* p_service_data_array;
  uint8_t service_data_count;
  bool include_ble_device_addr;
} ble_advdata_t;

#ifdef __cplusplus
extern "C" {
#endif

ret_code_t ble_advdata_encode(ble_advdata_t const* p_advdata, uint8_t* p_encoded_data, uint16_t* p_len);

#ifdef __cplusplus
}
#endif
