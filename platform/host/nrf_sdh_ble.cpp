// The SoftDevice handler's BLE part: the default configuration and the enabling of the stack.
#include "nrf_sdh_ble.h"

#include "app_error.h"
#include "nrf_log.h"
#include "sim/sdh.h"
#include "sim/softdevice.h"

using sim::kernel;

namespace {

constexpr const char* kModule = "nrf_sdh_ble";
constexpr uint32_t kRamEnd = 0x20010000u;

void set(uint32_t id, const ble_cfg_t& cfg, uint32_t ram_start, const char* what) {
  uint32_t ret = sd_ble_cfg_set(id, &cfg, ram_start);
  if (ret != NRF_SUCCESS) {
    nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, kModule, "sd_ble_cfg_set() returned %s when attempting to set %s.",
                         nrf_strerror_get(ret), what);
  }
}

}  // namespace

extern "C" {

ret_code_t nrf_sdh_ble_cfg_values_set(uint8_t conn_cfg_tag, uint32_t* p_ram_start,
                                      nrf_sdh_ble_cfg_values_t const* p_values) {
  kernel().call(__func__);
  if (!p_ram_start || !p_values) return NRF_ERROR_NULL;
  const nrf_sdh_ble_cfg_values_t& v = *p_values;
  *p_ram_start = sim::sd::kAppRamStart;
  uint32_t ram = *p_ram_start;
  ble_cfg_t cfg{};
  cfg.conn_cfg.conn_cfg_tag = conn_cfg_tag;
  cfg.conn_cfg.params.gap_conn_cfg.conn_count = v.total_link_count;
  cfg.conn_cfg.params.gap_conn_cfg.event_length = v.gap_event_length;
  set(BLE_CONN_CFG_GAP, cfg, ram, "BLE_CONN_CFG_GAP");

  cfg = ble_cfg_t{};
  cfg.gap_cfg.role_count_cfg.adv_set_count = BLE_GAP_ADV_SET_COUNT_DEFAULT;
  cfg.gap_cfg.role_count_cfg.periph_role_count = v.periph_link_count;
  cfg.gap_cfg.role_count_cfg.central_role_count = v.central_link_count;
  cfg.gap_cfg.role_count_cfg.central_sec_count = v.central_link_count ? 1 : 0;
  set(BLE_GAP_CFG_ROLE_COUNT, cfg, ram, "BLE_GAP_CFG_ROLE_COUNT");

  if (v.gatt_max_mtu_size != BLE_GATT_ATT_MTU_DEFAULT) {
    cfg = ble_cfg_t{};
    cfg.conn_cfg.conn_cfg_tag = conn_cfg_tag;
    cfg.conn_cfg.params.gatt_conn_cfg.att_mtu = v.gatt_max_mtu_size;
    set(BLE_CONN_CFG_GATT, cfg, ram, "BLE_CONN_CFG_GATT");
  }

  cfg = ble_cfg_t{};
  cfg.common_cfg.vs_uuid_cfg.vs_uuid_count = v.vs_uuid_count;
  set(BLE_COMMON_CFG_VS_UUID, cfg, ram, "BLE_COMMON_CFG_VS_UUID");

  cfg = ble_cfg_t{};
  cfg.gatts_cfg.attr_tab_size.attr_tab_size = v.gatts_attr_tab_size;
  set(BLE_GATTS_CFG_ATTR_TAB_SIZE, cfg, ram, "BLE_GATTS_CFG_ATTR_TAB_SIZE");

  cfg = ble_cfg_t{};
  cfg.gatts_cfg.service_changed.service_changed = v.service_changed;
  set(BLE_GATTS_CFG_SERVICE_CHANGED, cfg, ram, "BLE_GATTS_CFG_SERVICE_CHANGED");
  return NRF_SUCCESS;
}

ret_code_t nrf_sdh_ble_enable(uint32_t* const p_app_ram_start) {
  kernel().call(__func__);
  if (!p_app_ram_start) return NRF_ERROR_NULL;
  if (!sim::sd::stack().enabled) return NRF_ERROR_INVALID_STATE;
  uint32_t linked = *p_app_ram_start;
  uint32_t ret = sd_ble_enable(p_app_ram_start);
  if (*p_app_ram_start > linked) {
    nrf_log_frontend_std(NRF_LOG_SEVERITY_WARNING, kModule, "Insufficient RAM allocated for the SoftDevice.");
    nrf_log_frontend_std(NRF_LOG_SEVERITY_WARNING, kModule, "Change the RAM start location from 0x%x to 0x%x.",
                         static_cast<unsigned>(linked), static_cast<unsigned>(*p_app_ram_start));
    nrf_log_frontend_std(NRF_LOG_SEVERITY_WARNING, kModule, "Maximum RAM size for application is 0x%x.",
                         static_cast<unsigned>(kRamEnd - *p_app_ram_start));
  }
  if (ret != NRF_SUCCESS) {
    nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, kModule, "sd_ble_enable() returned %s.", nrf_strerror_get(ret));
    return ret;
  }
  sim::sdh::collect_observers();
  sim::sdh::set_ble_enabled();
  kernel().touch();
  return NRF_SUCCESS;
}

bool nrf_sdh_ble_is_enabled(void) {
  kernel().call(__func__);
  return sim::sdh::ble_enabled();
}

}  // extern "C"
