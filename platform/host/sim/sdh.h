// The SoftDevice handler's side inside the platform: the SDK modules' own observers, and the
// collection of the firmware image's observer records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nrf_sdh_ble.h"
#include "nrf_sdh_soc.h"

namespace sim {
namespace sdh {

// Called from static registrars of the platform's SDK modules.
void add_host_ble_observer(uint8_t prio, uint8_t rank, nrf_sdh_ble_evt_handler_t handler, const char* name);
void add_host_soc_observer(nrf_sdh_soc_evt_handler_t handler);

struct HostBleObserver {
  HostBleObserver(uint8_t prio, uint8_t rank, nrf_sdh_ble_evt_handler_t h, const char* name) {
    add_host_ble_observer(prio, rank, h, name);
  }
};
struct HostSocObserver {
  explicit HostSocObserver(nrf_sdh_soc_evt_handler_t h) { add_host_soc_observer(h); }
};

// Builds the dispatch tables from the platform's observers and the image's records.
void collect_observers();
bool ble_enabled();
// The BLE dispatch table as names, in calling order: the SDK modules by name (ble_conn_state,
// bsp_btn_ble, nrf_ble_gatt, ble_advertising, ble_conn_params, peer_manager, ble_nus,
// nrf_ble_qwr), the application's observers as "app<level>".
std::vector<std::string> observer_table();
void set_ble_enabled();

}  // namespace sdh
}  // namespace sim
