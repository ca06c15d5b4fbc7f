// Connection-parameter negotiation, on an application timer of its own.
#include "ble_conn_params.h"

#include <cstdlib>

#include "app_timer.h"
#include "sdk_config.h"
#include "sim/hooks.h"
#include "sim/kernel.h"
#include "sim/sdh.h"

namespace {

struct State {
  bool initialised = false;
  ble_conn_params_init_t cfg{};
  ble_gap_conn_params_t preferred{};
  uint16_t conn = BLE_CONN_HANDLE_INVALID;
  uint8_t update_count = 0;
  bool params_ok = false;
  ble_gap_conn_params_t current{};
  app_timer_t timer_data{};
};

State s;
app_timer_id_t const m_timer = &s.timer_data;

bool acceptable(const ble_gap_conn_params_t& p) {
  uint16_t interval = p.max_conn_interval;
  if (interval < s.preferred.min_conn_interval || interval > s.preferred.max_conn_interval) return false;
  if (std::abs(static_cast<int>(p.slave_latency) - static_cast<int>(s.preferred.slave_latency)) >
      NRF_BLE_CONN_PARAMS_MAX_SLAVE_LATENCY_DEVIATION) {
    return false;
  }
  if (std::abs(static_cast<int>(p.conn_sup_timeout) - static_cast<int>(s.preferred.conn_sup_timeout)) >
      NRF_BLE_CONN_PARAMS_MAX_SUPERVISION_TIMEOUT_DEVIATION) {
    return false;
  }
  return true;
}

void report(ble_conn_params_evt_type_t type) {
  if (!s.cfg.evt_handler) return;
  ble_conn_params_evt_t e{type, s.conn};
  s.cfg.evt_handler(&e);
}

void error(uint32_t err) {
  if (err != NRF_SUCCESS && s.cfg.error_handler) s.cfg.error_handler(err);
}

// A request or disconnection for a link that has ended (its disconnection event is on its way)
// or that the stack is already ending leaves nothing to do.
void link_error(uint32_t err) {
  if (err == BLE_ERROR_INVALID_CONN_HANDLE || err == NRF_ERROR_INVALID_STATE) return;
  error(err);
}

void wait(uint32_t ticks) {
  error(app_timer_stop(m_timer));
  error(app_timer_start(m_timer, ticks, nullptr));
}

// At the connection the first request waits first_conn_params_update_delay; after an update
// that is not acceptable the next one waits next_conn_params_update_delay.
void negotiate(const ble_gap_conn_params_t& p, bool at_start) {
  if (acceptable(p)) {
    s.params_ok = true;
    s.update_count = 0;
    error(app_timer_stop(m_timer));
    report(BLE_CONN_PARAMS_EVT_SUCCEEDED);
    return;
  }
  s.params_ok = false;
  wait(at_start ? s.cfg.first_conn_params_update_delay : s.cfg.next_conn_params_update_delay);
}

void update_timeout(void* p_context) {
  (void)p_context;
  if (s.conn == BLE_CONN_HANDLE_INVALID) return;
  if (s.update_count < s.cfg.max_conn_params_update_count) {
    ++s.update_count;
    uint32_t err = sd_ble_gap_conn_param_update(s.conn, &s.preferred);
    if (err != NRF_ERROR_BUSY) link_error(err);
    return;
  }
  s.update_count = 0;
  report(BLE_CONN_PARAMS_EVT_FAILED);
  if (s.cfg.disconnect_on_fail) link_error(sd_ble_gap_disconnect(s.conn, BLE_HCI_CONN_INTERVAL_UNACCEPTABLE));
}

void on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context) {
  (void)p_context;
  if (!s.initialised) return;
  const ble_gap_evt_t& g = p_ble_evt->evt.gap_evt;
  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED:
      s.conn = g.conn_handle;
      s.update_count = 0;
      s.params_ok = false;
      s.current = g.params.connected.conn_params;
      if (s.cfg.start_on_notify_cccd_handle == BLE_GATT_HANDLE_INVALID) negotiate(s.current, true);
      break;
    case BLE_GAP_EVT_DISCONNECTED:
      if (g.conn_handle != s.conn) break;
      s.conn = BLE_CONN_HANDLE_INVALID;
      error(app_timer_stop(m_timer));
      break;
    case BLE_GAP_EVT_CONN_PARAM_UPDATE:
      if (g.conn_handle != s.conn) break;
      s.current = g.params.conn_param_update.conn_params;
      negotiate(s.current, false);
      break;
    case BLE_GATTS_EVT_WRITE: {
      const ble_gatts_evt_write_t& w = p_ble_evt->evt.gatts_evt.params.write;
      if (s.cfg.start_on_notify_cccd_handle != BLE_GATT_HANDLE_INVALID && w.handle == s.cfg.start_on_notify_cccd_handle &&
          w.len == 2 && p_ble_evt->evt.gatts_evt.conn_handle == s.conn) {
        negotiate(s.current, true);
      }
      break;
    }
    default:
      break;
  }
}

sim::sdh::HostBleObserver observer(BLE_CONN_PARAMS_BLE_OBSERVER_PRIO, 4, on_ble_evt, "ble_conn_params");
sim::HookRegistrar registrar(nullptr, [] { s = State{}; }, [] { s = State{}; });

}  // namespace

extern "C" {

uint32_t ble_conn_params_init(ble_conn_params_init_t const* p_init) {
  sim::kernel().call(__func__);
  if (!p_init) return NRF_ERROR_NULL;
  s.cfg = *p_init;
  if (p_init->p_conn_params) {
    s.preferred = *p_init->p_conn_params;
    uint32_t err = sd_ble_gap_ppcp_set(&s.preferred);
    if (err != NRF_SUCCESS) return err;
  } else {
    uint32_t err = sd_ble_gap_ppcp_get(&s.preferred);
    if (err != NRF_SUCCESS) return err;
  }
  s.conn = BLE_CONN_HANDLE_INVALID;
  s.update_count = 0;
  uint32_t err = app_timer_create(&m_timer, APP_TIMER_MODE_SINGLE_SHOT, update_timeout);
  if (err != NRF_SUCCESS) return err;
  s.initialised = true;
  sim::kernel().touch();
  return NRF_SUCCESS;
}

uint32_t ble_conn_params_stop(void) {
  sim::kernel().call(__func__);
  return app_timer_stop(m_timer);
}

uint32_t ble_conn_params_change_conn_params(uint16_t conn_handle, ble_gap_conn_params_t* p_new_params) {
  sim::kernel().call(__func__);
  if (!p_new_params) return NRF_ERROR_NULL;
  s.preferred = *p_new_params;
  return sd_ble_gap_conn_param_update(conn_handle, p_new_params);
}

}  // extern "C"
