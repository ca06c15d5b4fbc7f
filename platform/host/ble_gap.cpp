// The stack's GAP calls.
#include "ble_gap.h"

#include <cstring>

#include "ble_hci.h"
#include "sim/softdevice.h"
#include "sim/trace.h"

using sim::kernel;
using sim::sd::SdCall;
using sim::sd::stack;

namespace {

bool params_valid(const ble_gap_conn_params_t& p) {
  if (p.min_conn_interval != BLE_GAP_CP_MIN_CONN_INTVL_NONE &&
      (p.min_conn_interval < BLE_GAP_CP_MIN_CONN_INTVL_MIN || p.min_conn_interval > BLE_GAP_CP_MIN_CONN_INTVL_MAX)) {
    return false;
  }
  if (p.max_conn_interval != BLE_GAP_CP_MAX_CONN_INTVL_NONE &&
      (p.max_conn_interval < BLE_GAP_CP_MAX_CONN_INTVL_MIN || p.max_conn_interval > BLE_GAP_CP_MAX_CONN_INTVL_MAX)) {
    return false;
  }
  if (p.min_conn_interval != BLE_GAP_CP_MIN_CONN_INTVL_NONE && p.max_conn_interval != BLE_GAP_CP_MAX_CONN_INTVL_NONE &&
      p.min_conn_interval > p.max_conn_interval) {
    return false;
  }
  if (p.slave_latency > BLE_GAP_CP_SLAVE_LATENCY_MAX) return false;
  if (p.conn_sup_timeout != BLE_GAP_CP_CONN_SUP_TIMEOUT_NONE) {
    if (p.conn_sup_timeout < BLE_GAP_CP_CONN_SUP_TIMEOUT_MIN || p.conn_sup_timeout > BLE_GAP_CP_CONN_SUP_TIMEOUT_MAX) {
      return false;
    }
    // The time-out (10 ms units) must exceed (1 + latency) * max interval (1.25 ms units) * 2.
    if (p.max_conn_interval != BLE_GAP_CP_MAX_CONN_INTVL_NONE &&
        static_cast<uint32_t>(p.conn_sup_timeout) * 4 <= (1u + p.slave_latency) * p.max_conn_interval) {
      return false;
    }
  }
  return true;
}

std::string adv_name(const std::vector<uint8_t>& d) {
  for (size_t i = 0; i + 1 < d.size();) {
    size_t len = d[i];
    if (len == 0 || i + 1 + len > d.size()) break;
    if (d[i + 1] == BLE_GAP_AD_TYPE_COMPLETE_LOCAL_NAME) return std::string(d.begin() + static_cast<long>(i) + 2, d.begin() + static_cast<long>(i + 1 + len));
    i += 1 + len;
  }
  return "";
}

}  // namespace

extern "C" {

uint32_t sd_ble_gap_device_name_set(ble_gap_conn_sec_mode_t const* p_write_perm, uint8_t const* p_dev_name,
                                    uint16_t len) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_dev_name && len > 0) return NRF_ERROR_INVALID_ADDR;
  if (len > BLE_GAP_DEVNAME_DEFAULT_LEN) return NRF_ERROR_DATA_SIZE;
  std::vector<uint8_t> name(p_dev_name, p_dev_name + len);
  ble_gap_conn_sec_mode_t perm = p_write_perm ? *p_write_perm : ble_gap_conn_sec_mode_t{0, 0};
  if (name != s.name || perm.sm != s.name_perm.sm || perm.lv != s.name_perm.lv) kernel().touch();
  s.name = name;
  s.name_perm = perm;
  if (sim::sd::Attr* a = sim::sd::attr(3)) {
    a->value = name;
    a->write_perm = perm;
    a->props.write = perm.sm != 0;
  }
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_device_name_get(uint8_t* p_dev_name, uint16_t* p_len) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_len) return NRF_ERROR_INVALID_ADDR;
  const std::vector<uint8_t>& name = sim::sd::attr(3) ? sim::sd::attr(3)->value : s.name;
  if (p_dev_name) {
    if (*p_len < name.size()) return NRF_ERROR_DATA_SIZE;
    std::memcpy(p_dev_name, name.data(), name.size());
  }
  *p_len = static_cast<uint16_t>(name.size());
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_appearance_set(uint16_t appearance) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (s.appearance != appearance) kernel().touch();
  s.appearance = appearance;
  if (sim::sd::Attr* a = sim::sd::attr(5)) a->value = {static_cast<uint8_t>(appearance), static_cast<uint8_t>(appearance >> 8)};
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_appearance_get(uint16_t* p_appearance) {
  SdCall c(__func__);
  if (!p_appearance) return NRF_ERROR_INVALID_ADDR;
  *p_appearance = stack().appearance;
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_ppcp_set(ble_gap_conn_params_t const* p_conn_params) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_conn_params) return NRF_ERROR_INVALID_ADDR;
  if (!params_valid(*p_conn_params)) return NRF_ERROR_INVALID_PARAM;
  s.ppcp = *p_conn_params;
  s.ppcp_set = true;
  if (sim::sd::Attr* a = sim::sd::attr(7)) {
    const ble_gap_conn_params_t& p = *p_conn_params;
    a->value = {static_cast<uint8_t>(p.min_conn_interval), static_cast<uint8_t>(p.min_conn_interval >> 8),
                static_cast<uint8_t>(p.max_conn_interval), static_cast<uint8_t>(p.max_conn_interval >> 8),
                static_cast<uint8_t>(p.slave_latency),     static_cast<uint8_t>(p.slave_latency >> 8),
                static_cast<uint8_t>(p.conn_sup_timeout),  static_cast<uint8_t>(p.conn_sup_timeout >> 8)};
  }
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_ppcp_get(ble_gap_conn_params_t* p_conn_params) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_conn_params) return NRF_ERROR_INVALID_ADDR;
  *p_conn_params = s.ppcp;
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_addr_get(ble_gap_addr_t* p_addr) {
  SdCall c(__func__);
  if (!p_addr) return NRF_ERROR_INVALID_ADDR;
  *p_addr = sim::air::device_addr();
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_tx_power_set(uint8_t role, uint16_t handle, int8_t tx_power) {
  SdCall c(__func__);
  (void)role;
  (void)handle;
  static const int8_t kLevels[] = {-40, -20, -16, -12, -8, -4, 0, 3, 4};
  for (int8_t l : kLevels) {
    if (l == tx_power) return NRF_SUCCESS;
  }
  return NRF_ERROR_INVALID_PARAM;
}

uint32_t sd_ble_gap_adv_set_configure(uint8_t* p_adv_handle, ble_gap_adv_data_t const* p_adv_data,
                                      ble_gap_adv_params_t const* p_adv_params) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_adv_handle) return NRF_ERROR_INVALID_ADDR;
  if (*p_adv_handle != BLE_GAP_ADV_SET_HANDLE_NOT_SET && *p_adv_handle != 0) return BLE_ERROR_INVALID_ADV_HANDLE;
  if (*p_adv_handle == BLE_GAP_ADV_SET_HANDLE_NOT_SET && !p_adv_params) return NRF_ERROR_INVALID_PARAM;
  sim::sd::Adv& a = s.adv;
  if (p_adv_params) {
    if (a.running) return NRF_ERROR_INVALID_STATE;
    const ble_gap_adv_params_t& p = *p_adv_params;
    if (p.properties.type < BLE_GAP_ADV_TYPE_CONNECTABLE_SCANNABLE_UNDIRECTED ||
        p.properties.type > BLE_GAP_ADV_TYPE_NONCONNECTABLE_NONSCANNABLE_UNDIRECTED) {
      return NRF_ERROR_NOT_SUPPORTED;
    }
    if (p.primary_phy != BLE_GAP_PHY_AUTO && p.primary_phy != BLE_GAP_PHY_1MBPS) return NRF_ERROR_NOT_SUPPORTED;
    if (p.properties.type != BLE_GAP_ADV_TYPE_CONNECTABLE_NONSCANNABLE_DIRECTED_HIGH_DUTY_CYCLE &&
        (p.interval < BLE_GAP_ADV_INTERVAL_MIN || p.interval > BLE_GAP_ADV_INTERVAL_MAX)) {
      return NRF_ERROR_INVALID_PARAM;
    }
    if (p.duration > BLE_GAP_ADV_TIMEOUT_LIMITED_MAX && p.duration != 0) return NRF_ERROR_INVALID_PARAM;
  }
  if (p_adv_data) {
    if (p_adv_data->adv_data.len > BLE_GAP_ADV_SET_DATA_SIZE_MAX ||
        p_adv_data->scan_rsp_data.len > BLE_GAP_ADV_SET_DATA_SIZE_MAX) {
      return NRF_ERROR_INVALID_LENGTH;
    }
    if ((p_adv_data->adv_data.len && !p_adv_data->adv_data.p_data) ||
        (p_adv_data->scan_rsp_data.len && !p_adv_data->scan_rsp_data.p_data)) {
      return NRF_ERROR_INVALID_ADDR;
    }
  }
  if (p_adv_params) a.params = *p_adv_params;
  if (p_adv_data) {
    // The stack reads the application's buffers; a copy is what the simulation keeps.
    const uint8_t* d = p_adv_data->adv_data.p_data;
    const uint8_t* r = p_adv_data->scan_rsp_data.p_data;
    a.data.assign(d, d + p_adv_data->adv_data.len);
    a.scan_rsp.assign(r, r + p_adv_data->scan_rsp_data.len);
    a.app_buffers = *p_adv_data;
  } else if (p_adv_params) {
    a.data.clear();
    a.scan_rsp.clear();
    a.app_buffers = ble_gap_adv_data_t{};
  }
  a.configured = true;
  *p_adv_handle = 0;
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_adv_start(uint8_t adv_handle, uint8_t conn_cfg_tag) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (adv_handle != 0 || !s.adv.configured) return BLE_ERROR_INVALID_ADV_HANDLE;
  sim::sd::Adv& a = s.adv;
  if (a.running) return NRF_ERROR_INVALID_STATE;
  bool connectable = a.params.properties.type <= BLE_GAP_ADV_TYPE_CONNECTABLE_NONSCANNABLE_DIRECTED;
  if (connectable) {
    if (s.link.connected) return NRF_ERROR_CONN_COUNT;
    if (conn_cfg_tag != BLE_CONN_CFG_TAG_DEFAULT && (!s.cfg_tag_set || conn_cfg_tag != s.cfg_tag)) {
      return NRF_ERROR_NOT_FOUND;
    }
  }
  a.running = true;
  a.conn_cfg_tag = conn_cfg_tag;
  a.start = kernel().now();
  sim::sd::start_advertising_timer();
  std::string name = adv_name(a.data);
  sim::emit("adv", "start interval=" + sim::sd::format_ms(a.params.interval * 0.625) + " name=" + sim::quote(name));
  sim::central_port::adv_started();
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_adv_stop(uint8_t adv_handle) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (adv_handle != 0 || !s.adv.configured) return BLE_ERROR_INVALID_ADV_HANDLE;
  if (!s.adv.running) return NRF_ERROR_INVALID_STATE;
  sim::sd::stop_advertising(true);
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_disconnect(uint16_t conn_handle, uint8_t hci_status_code) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (hci_status_code != BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION &&
      hci_status_code != BLE_HCI_REMOTE_DEV_TERMINATION_DUE_TO_LOW_RESOURCES &&
      hci_status_code != BLE_HCI_REMOTE_DEV_TERMINATION_DUE_TO_POWER_OFF &&
      hci_status_code != BLE_HCI_CONN_INTERVAL_UNACCEPTABLE) {
    return NRF_ERROR_INVALID_PARAM;
  }
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  if (s.link.terminating) return NRF_ERROR_INVALID_STATE;
  sim::sd::terminate(hci_status_code);
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_conn_param_update(uint16_t conn_handle, ble_gap_conn_params_t const* p_conn_params) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  ble_gap_conn_params_t p = p_conn_params ? *p_conn_params : s.ppcp;
  if (!params_valid(p)) return NRF_ERROR_INVALID_PARAM;
  if (s.link.param_update_pending) return NRF_ERROR_BUSY;
  if (s.link.terminating) return NRF_ERROR_INVALID_STATE;
  s.link.param_update_pending = true;
  uint8_t id = ++s.link.signal_id;
  std::vector<uint8_t> sig{0x12, id, 8, 0};
  auto put16 = [&sig](uint16_t v) {
    sig.push_back(static_cast<uint8_t>(v));
    sig.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(p.min_conn_interval);
  put16(p.max_conn_interval);
  put16(p.slave_latency);
  put16(p.conn_sup_timeout);
  sim::sd::send(sim::l2cap_pdu(sim::kCidSignal, sig));
  // The application hears of the procedure's end in any case: a central that neither answers nor
  // updates leaves the parameters as they are once TGAP(conn_param_timeout), 30 s, has passed.
  sim::sd::owned_after(30 * sim::kSec, [id] {
    sim::sd::Link& l = stack().link;
    if (!l.connected || !l.param_update_pending || l.signal_id != id) return;
    l.param_update_pending = false;
    sim::sd::Event e(BLE_GAP_EVT_CONN_PARAM_UPDATE);
    e.evt()->evt.gap_evt.conn_handle = l.handle;
    e.evt()->evt.gap_evt.params.conn_param_update.conn_params = l.params;
    sim::sd::raise(std::move(e));
  });
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_phy_update(uint16_t conn_handle, ble_gap_phys_t const* p_gap_phys) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_gap_phys) return NRF_ERROR_INVALID_ADDR;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  const uint8_t known = BLE_GAP_PHY_1MBPS | BLE_GAP_PHY_2MBPS | BLE_GAP_PHY_CODED;
  if ((p_gap_phys->tx_phys & ~known) || (p_gap_phys->rx_phys & ~known)) return NRF_ERROR_INVALID_PARAM;
  // The stack supports 1 and 2 Mbit/s; automatic selection means both.
  uint8_t tx = p_gap_phys->tx_phys == BLE_GAP_PHY_AUTO ? (BLE_GAP_PHY_1MBPS | BLE_GAP_PHY_2MBPS) : p_gap_phys->tx_phys;
  uint8_t rx = p_gap_phys->rx_phys == BLE_GAP_PHY_AUTO ? (BLE_GAP_PHY_1MBPS | BLE_GAP_PHY_2MBPS) : p_gap_phys->rx_phys;
  if (s.link.phy_request_pending) {
    s.link.phy_request_pending = false;
    sim::sd::owned_cancel(s.link.phy_timer);
    sim::sd::send(sim::Pdu{sim::Pdu::Control, {0x17, tx, rx}});  // LL_PHY_RSP
  } else {
    sim::sd::send(sim::Pdu{sim::Pdu::Control, {0x16, tx, rx}});  // LL_PHY_REQ
  }
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_data_length_update(uint16_t conn_handle, ble_gap_data_length_params_t const* p_dl_params,
                                       ble_gap_data_length_limitation_t* p_dl_limitation) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  uint16_t tx = 251;
  uint16_t rx = 251;
  if (p_dl_params) {
    if (p_dl_params->max_tx_octets != BLE_GAP_DATA_LENGTH_AUTO) tx = p_dl_params->max_tx_octets;
    if (p_dl_params->max_rx_octets != BLE_GAP_DATA_LENGTH_AUTO) rx = p_dl_params->max_rx_octets;
  }
  if (tx < 27 || tx > 251 || rx < 27 || rx > 251) return NRF_ERROR_INVALID_PARAM;
  if (p_dl_limitation) *p_dl_limitation = ble_gap_data_length_limitation_t{};
  s.link.data_length = static_cast<uint16_t>(std::min(tx, rx));
  auto t = [](uint16_t octets) { return static_cast<uint16_t>((octets + 14) * 8); };
  std::vector<uint8_t> b{0x14};
  for (uint16_t v : {rx, t(rx), tx, t(tx)}) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  sim::sd::send(sim::Pdu{sim::Pdu::Control, b});  // LL_LENGTH_REQ
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_authenticate(uint16_t conn_handle, ble_gap_sec_params_t const* p_sec_params) {
  SdCall c(__func__);
  if (!stack().ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  return sim::sd::authenticate(p_sec_params);
}

uint32_t sd_ble_gap_sec_params_reply(uint16_t conn_handle, uint8_t sec_status, ble_gap_sec_params_t const* p_sec_params,
                                     ble_gap_sec_keyset_t const* p_sec_keyset) {
  SdCall c(__func__);
  if (!stack().ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  return sim::sd::sec_params_reply(sec_status, p_sec_params, p_sec_keyset);
}

uint32_t sd_ble_gap_auth_key_reply(uint16_t conn_handle, uint8_t key_type, uint8_t const* p_key) {
  SdCall c(__func__);
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  return sim::sd::auth_key_reply(key_type, p_key);
}

uint32_t sd_ble_gap_lesc_dhkey_reply(uint16_t conn_handle, ble_gap_lesc_dhkey_t const* p_dhkey) {
  SdCall c(__func__);
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  return sim::sd::lesc_dhkey_reply(p_dhkey);
}

uint32_t sd_ble_gap_sec_info_reply(uint16_t conn_handle, ble_gap_enc_info_t const* p_enc_info,
                                   ble_gap_irk_t const* p_id_info, ble_gap_sign_info_t const* p_sign_info) {
  SdCall c(__func__);
  (void)p_id_info;
  (void)p_sign_info;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  return sim::sd::sec_info_reply(p_enc_info);
}

uint32_t sd_ble_gap_conn_sec_get(uint16_t conn_handle, ble_gap_conn_sec_t* p_conn_sec) {
  SdCall c(__func__);
  if (!p_conn_sec) return NRF_ERROR_INVALID_ADDR;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  const sim::sd::Link& l = stack().link;
  p_conn_sec->sec_mode.sm = 1;
  p_conn_sec->sec_mode.lv = l.sec_level & 0xF;
  p_conn_sec->encr_key_size = l.key_size;
  return NRF_SUCCESS;
}

uint32_t sd_ble_gap_rssi_start(uint16_t conn_handle, uint8_t threshold_dbm, uint8_t skip_count) {
  SdCall c(__func__);
  (void)threshold_dbm;
  (void)skip_count;
  return sim::sd::link_valid(conn_handle) ? NRF_SUCCESS : BLE_ERROR_INVALID_CONN_HANDLE;
}

uint32_t sd_ble_gap_rssi_stop(uint16_t conn_handle) {
  SdCall c(__func__);
  return sim::sd::link_valid(conn_handle) ? NRF_SUCCESS : BLE_ERROR_INVALID_CONN_HANDLE;
}

}  // extern "C"
