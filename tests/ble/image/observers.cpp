// Observers of the image on levels 0 to 2, defined after the application's level-3 observer
// and the module instances, so that their place in the dispatch cannot come from the order of
// definition.
#include "ble.h"
#include "nrf_sdh_ble.h"
#include "probe.h"

static void level2(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  probe("L2:%02X", (unsigned)p_ble_evt->header.evt_id);
}

static void level1(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  probe("L1:%02X", (unsigned)p_ble_evt->header.evt_id);
}

static void level0(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  probe("L0:%02X", (unsigned)p_ble_evt->header.evt_id);
}

NRF_SDH_BLE_OBSERVER(m_level2, 2, level2, NULL);
NRF_SDH_BLE_OBSERVER(m_level1, 1, level1, NULL);
NRF_SDH_BLE_OBSERVER(m_level0, 0, level0, NULL);
