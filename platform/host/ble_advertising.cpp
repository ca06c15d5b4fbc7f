// The advertising module.
#include "ble_advertising.h"

#include <cstring>

#include "sim/kernel.h"

using sim::kernel;

namespace {

bool interval_ok(uint32_t interval) {
  return interval >= BLE_GAP_ADV_INTERVAL_MIN && interval <= BLE_GAP_ADV_INTERVAL_MAX;
}

bool config_ok(const ble_adv_modes_config_t& c) {
  if (c.ble_adv_fast_enabled && !interval_ok(c.ble_adv_fast_interval)) return false;
  if (c.ble_adv_slow_enabled && !interval_ok(c.ble_adv_slow_interval)) return false;
  if (c.ble_adv_directed_enabled && !interval_ok(c.ble_adv_directed_interval)) return false;
  return true;
}

void set_params(ble_advertising_t* p, uint32_t interval, uint32_t timeout) {
  ble_gap_adv_params_t& a = p->adv_params;
  a = ble_gap_adv_params_t{};
  a.properties.type = BLE_GAP_ADV_TYPE_CONNECTABLE_SCANNABLE_UNDIRECTED;
  a.interval = interval;
  a.duration = static_cast<uint16_t>(timeout);
  a.filter_policy = BLE_GAP_ADV_FP_ANY;
  a.primary_phy = BLE_GAP_PHY_1MBPS;
}

}  // namespace

extern "C" {

uint32_t ble_advertising_init(ble_advertising_t* const p_advertising, ble_advertising_init_t const* const p_init) {
  kernel().call(__func__);
  if (!p_advertising || !p_init) return NRF_ERROR_NULL;
  if (!config_ok(p_init->config)) return NRF_ERROR_INVALID_PARAM;
  ble_advertising_t* p = p_advertising;
  p->initialized = true;
  p->advertising_start_pending = false;
  p->adv_mode_current = BLE_ADV_MODE_IDLE;
  p->adv_modes_config = p_init->config;
  p->conn_cfg_tag = BLE_CONN_CFG_TAG_DEFAULT;
  p->current_slave_link_conn_handle = BLE_CONN_HANDLE_INVALID;
  p->evt_handler = p_init->evt_handler;
  p->error_handler = p_init->error_handler;
  p->adv_handle = BLE_GAP_ADV_SET_HANDLE_NOT_SET;
  uint16_t len = sizeof p->enc_advdata;
  uint32_t err = ble_advdata_encode(&p_init->advdata, p->enc_advdata, &len);
  if (err != NRF_SUCCESS) return err;
  p->adv_data.adv_data = ble_data_t{p->enc_advdata, len};
  len = sizeof p->enc_scan_rsp_data;
  err = ble_advdata_encode(&p_init->srdata, p->enc_scan_rsp_data, &len);
  if (err != NRF_SUCCESS) return err;
  p->adv_data.scan_rsp_data = ble_data_t{p->enc_scan_rsp_data, len};
  const ble_adv_modes_config_t& c = p->adv_modes_config;
  if (c.ble_adv_fast_enabled) {
    set_params(p, c.ble_adv_fast_interval, c.ble_adv_fast_timeout);
  } else if (c.ble_adv_slow_enabled) {
    set_params(p, c.ble_adv_slow_interval, c.ble_adv_slow_timeout);
  } else {
    set_params(p, BLE_GAP_ADV_INTERVAL_MIN, 0);
  }
  return sd_ble_gap_adv_set_configure(&p->adv_handle, &p->adv_data, &p->adv_params);
}

uint32_t ble_advertising_start(ble_advertising_t* const p_advertising, ble_adv_mode_t advertising_mode) {
  kernel().call(__func__);
  if (!p_advertising) return NRF_ERROR_NULL;
  ble_advertising_t* p = p_advertising;
  if (!p->initialized) return NRF_ERROR_INVALID_STATE;
  const ble_adv_modes_config_t& c = p->adv_modes_config;
  ble_adv_mode_t mode = advertising_mode;
  // The directed modes need a peer address, which these images never give: they fall through.
  if (mode == BLE_ADV_MODE_DIRECTED_HIGH_DUTY || mode == BLE_ADV_MODE_DIRECTED) mode = BLE_ADV_MODE_FAST;
  if (mode == BLE_ADV_MODE_FAST && !c.ble_adv_fast_enabled) mode = BLE_ADV_MODE_SLOW;
  if (mode == BLE_ADV_MODE_SLOW && !c.ble_adv_slow_enabled) mode = BLE_ADV_MODE_IDLE;
  p->adv_mode_current = mode;
  switch (mode) {
    case BLE_ADV_MODE_FAST:
      set_params(p, c.ble_adv_fast_interval, c.ble_adv_fast_timeout);
      p->adv_evt = BLE_ADV_EVT_FAST;
      break;
    case BLE_ADV_MODE_SLOW:
      set_params(p, c.ble_adv_slow_interval, c.ble_adv_slow_timeout);
      p->adv_evt = BLE_ADV_EVT_SLOW;
      break;
    default:
      p->adv_evt = BLE_ADV_EVT_IDLE;
      break;
  }
  if (mode != BLE_ADV_MODE_IDLE) {
    uint32_t err = sd_ble_gap_adv_set_configure(&p->adv_handle, &p->adv_data, &p->adv_params);
    if (err != NRF_SUCCESS) return err;
    err = sd_ble_gap_adv_start(p->adv_handle, p->conn_cfg_tag);
    if (err != NRF_SUCCESS) return err;
  }
  if (p->evt_handler) p->evt_handler(p->adv_evt);
  return NRF_SUCCESS;
}

void ble_advertising_conn_cfg_tag_set(ble_advertising_t* const p_advertising, uint8_t ble_cfg_tag) {
  kernel().call(__func__);
  if (p_advertising) p_advertising->conn_cfg_tag = ble_cfg_tag;
}

void ble_advertising_modes_config_set(ble_advertising_t* const p_advertising,
                                      ble_adv_modes_config_t const* const p_adv_modes_config) {
  kernel().call(__func__);
  if (p_advertising && p_adv_modes_config) p_advertising->adv_modes_config = *p_adv_modes_config;
}

void ble_advertising_on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context) {
  auto* p = static_cast<ble_advertising_t*>(p_context);
  if (!p || !p->initialized) return;
  const ble_gap_evt_t& g = p_ble_evt->evt.gap_evt;
  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED:
      if (g.params.connected.role == BLE_GAP_ROLE_PERIPH) p->current_slave_link_conn_handle = g.conn_handle;
      break;
    case BLE_GAP_EVT_DISCONNECTED:
      if (g.conn_handle == p->current_slave_link_conn_handle && !p->adv_modes_config.ble_adv_on_disconnect_disabled) {
        p->current_slave_link_conn_handle = BLE_CONN_HANDLE_INVALID;
        uint32_t err = ble_advertising_start(p, BLE_ADV_MODE_DIRECTED_HIGH_DUTY);
        if (err != NRF_SUCCESS && p->error_handler) p->error_handler(err);
      }
      break;
    case BLE_GAP_EVT_ADV_SET_TERMINATED:
      if (g.params.adv_set_terminated.reason == BLE_GAP_EVT_ADV_SET_TERMINATED_REASON_TIMEOUT) {
        // The next mode: fast, then slow, then idle.
        ble_adv_mode_t next = p->adv_mode_current == BLE_ADV_MODE_FAST ? BLE_ADV_MODE_SLOW : BLE_ADV_MODE_IDLE;
        uint32_t err = ble_advertising_start(p, next);
        if (err != NRF_SUCCESS && p->error_handler) p->error_handler(err);
      }
      break;
    default:
      break;
  }
}

}  // extern "C"
