// The SoftDevice handler's BLE part: the stack's configuration, its enabling, and the BLE
// observers.
//
// Observers are constant records placed in a section of the firmware image; the handler
// collects them when the stack is enabled and calls them for every BLE event, one event at a
// time, from the SoftDevice event interrupt (SWI2, priority 7), in the order of their priority
// level (0 first, NRF_SDH_BLE_OBSERVER_PRIO_LEVELS - 1 last). Within a level the SDK modules come
// in a fixed order (level 0: connection state; level 1: button glue, GATT, advertising,
// connection parameters, peer manager; level 2: NUS, queued writes) and the application's own
// observers of that level after them, in the order the image defines them.
// NRF_SDH_BLE_OBSERVER may be used at file scope or inside a function.
// Undefined: an observer that is defined in a function that never runs still takes part.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ble.h"
#include "sdk_config.h"
#include "sdk_errors.h"

typedef void (*nrf_sdh_ble_evt_handler_t)(ble_evt_t const* p_ble_evt, void* p_context);

typedef struct {
  nrf_sdh_ble_evt_handler_t handler;
  void* p_context;
  uint8_t prio;  // priority level
  uint8_t rank;  // order within the level: the SDK modules' fixed places, then the application
} nrf_sdh_ble_evt_observer_t;

#define NRF_SDH_BLE_RANK_APP 0xFF

// The records' own alignment keeps the compiler from spacing them out in the section.
#define NRF_SDH_BLE_OBSERVER_RANKED(_name, _prio, _rank, _handler, _context)                            \
  static_assert((_prio) < NRF_SDH_BLE_OBSERVER_PRIO_LEVELS, "observer priority level out of range");   \
  static nrf_sdh_ble_evt_observer_t const _name                                                         \
      __attribute__((section("sdh_ble_observers"), used, aligned(__alignof__(nrf_sdh_ble_evt_observer_t)))) = { \
          (_handler), (void*)(_context), (uint8_t)(_prio), (uint8_t)(_rank)}

#define NRF_SDH_BLE_OBSERVER(_name, _prio, _handler, _context) \
  NRF_SDH_BLE_OBSERVER_RANKED(_name, _prio, NRF_SDH_BLE_RANK_APP, _handler, _context)

// The BLE configuration of sdk_config.h, as nrf_sdh_ble_default_cfg_set applies it.
typedef struct {
  uint8_t total_link_count;
  uint8_t periph_link_count;
  uint8_t central_link_count;
  uint16_t gap_event_length;
  uint16_t gatt_max_mtu_size;
  uint8_t vs_uuid_count;
  uint32_t gatts_attr_tab_size;
  uint8_t service_changed;
} nrf_sdh_ble_cfg_values_t;

#ifdef __cplusplus
extern "C" {
#endif

// Writes the application's RAM start as linked (0x20002AD8) into *p_ram_start, then makes each
// setting of `p_values` for the tag with sd_ble_cfg_set. A setting the stack refuses is logged
// at the error level and skipped; the call still returns NRF_SUCCESS.
ret_code_t nrf_sdh_ble_cfg_values_set(uint8_t conn_cfg_tag, uint32_t* p_ram_start,
                                      nrf_sdh_ble_cfg_values_t const* p_values);
// Enables the stack (sd_ble_enable) and collects the image's observers. When the stack needs
// more RAM than *p_app_ram_start leaves, logs "Insufficient RAM allocated for the SoftDevice.",
// "Change the RAM start location from 0x%x to 0x%x." and "Maximum RAM size for application is
// 0x%x." at the warning level, writes the start it needs and returns NRF_ERROR_NO_MEM.
// NRF_ERROR_INVALID_STATE before nrf_sdh_enable_request.
ret_code_t nrf_sdh_ble_enable(uint32_t* p_app_ram_start);
bool nrf_sdh_ble_is_enabled(void);

#ifdef __cplusplus
}
#endif

// The default configuration, taken from the image's sdk_config.h.
static inline ret_code_t nrf_sdh_ble_default_cfg_set(uint8_t conn_cfg_tag, uint32_t* p_ram_start) {
  static nrf_sdh_ble_cfg_values_t const values = {
      NRF_SDH_BLE_TOTAL_LINK_COUNT, NRF_SDH_BLE_PERIPHERAL_LINK_COUNT, NRF_SDH_BLE_CENTRAL_LINK_COUNT,
      NRF_SDH_BLE_GAP_EVENT_LENGTH, NRF_SDH_BLE_GATT_MAX_MTU_SIZE,     NRF_SDH_BLE_VS_UUID_COUNT,
      NRF_SDH_BLE_GATTS_ATTR_TAB_SIZE, NRF_SDH_BLE_SERVICE_CHANGED};
  return nrf_sdh_ble_cfg_values_set(conn_cfg_tag, p_ram_start, &values);
}
