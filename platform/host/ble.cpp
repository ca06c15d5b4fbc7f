// The stack's common calls: configuration, enabling, vendor UUIDs, user memory.
#include "ble.h"

#include <cstring>

#include "sim/softdevice.h"

using sim::sd::SdCall;
using sim::sd::stack;

namespace {

bool same_base(const ble_uuid128_t& a, const ble_uuid128_t& b) {
  for (int i = 0; i < 16; ++i) {
    if (i == 12 || i == 13) continue;  // the 16-bit part is not part of the base
    if (a.uuid128[i] != b.uuid128[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" {

uint32_t sd_ble_cfg_set(uint32_t cfg_id, ble_cfg_t const* p_cfg, uint32_t app_ram_base) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.enabled) return NRF_ERROR_SOFTDEVICE_NOT_ENABLED;
  if (s.ble_enabled) return NRF_ERROR_INVALID_STATE;
  if (!p_cfg) return NRF_ERROR_INVALID_ADDR;
  sim::sd::Config next = s.cfg;
  switch (cfg_id) {
    case BLE_CONN_CFG_GAP: {
      const ble_gap_conn_cfg_t& g = p_cfg->conn_cfg.params.gap_conn_cfg;
      if (g.conn_count == 0 || g.conn_count > 20 || g.event_length < 2) return NRF_ERROR_INVALID_PARAM;
      next.total_links = g.conn_count;
      next.event_length = g.event_length;
      break;
    }
    case BLE_CONN_CFG_GATT: {
      uint16_t mtu = p_cfg->conn_cfg.params.gatt_conn_cfg.att_mtu;
      if (mtu < BLE_GATT_ATT_MTU_DEFAULT || mtu > 247) return NRF_ERROR_INVALID_PARAM;
      next.att_mtu = mtu;
      break;
    }
    case BLE_CONN_CFG_GATTS: {
      uint8_t q = p_cfg->conn_cfg.params.gatts_conn_cfg.hvn_tx_queue_size;
      if (q == 0) return NRF_ERROR_INVALID_PARAM;
      next.hvn_queue = q;
      break;
    }
    case BLE_COMMON_CFG_VS_UUID: {
      uint8_t n = p_cfg->common_cfg.vs_uuid_cfg.vs_uuid_count;
      if (n == 0 || n > 254) return NRF_ERROR_INVALID_PARAM;
      next.vs_uuid_count = n;
      break;
    }
    case BLE_GAP_CFG_ROLE_COUNT: {
      const ble_gap_cfg_role_count_t& r = p_cfg->gap_cfg.role_count_cfg;
      if (r.periph_role_count + r.central_role_count == 0 || r.periph_role_count > 20 || r.central_role_count > 20) {
        return NRF_ERROR_INVALID_PARAM;
      }
      next.periph_links = r.periph_role_count;
      next.central_links = r.central_role_count;
      break;
    }
    case BLE_GATTS_CFG_SERVICE_CHANGED:
      next.service_changed = p_cfg->gatts_cfg.service_changed.service_changed;
      break;
    case BLE_GATTS_CFG_ATTR_TAB_SIZE: {
      uint32_t size = p_cfg->gatts_cfg.attr_tab_size.attr_tab_size;
      if (size < BLE_GATTS_ATTR_TAB_SIZE_MIN || (size & 3)) return NRF_ERROR_INVALID_PARAM;
      next.attr_tab_size = size;
      break;
    }
    case BLE_CONN_CFG_GATTC:
    case BLE_CONN_CFG_L2CAP:
    case BLE_GAP_CFG_DEVICE_NAME:
      return NRF_SUCCESS;
    default:
      return NRF_ERROR_NOT_SUPPORTED;
  }
  // The RAM the configuration needs is checked as a whole by sd_ble_enable; a setting alone is
  // refused only when it could not fit the chip's RAM at all.
  (void)app_ram_base;
  if (sim::sd::ram_needed(next) > 0x20010000u) return NRF_ERROR_NO_MEM;
  if (cfg_id >= BLE_CONN_CFG_BASE && cfg_id < BLE_CONN_CFG_BASE + 0x10) {
    s.cfg_tag_set = true;
    s.cfg_tag = p_cfg->conn_cfg.conn_cfg_tag;
  }
  s.cfg = next;
  sim::kernel().touch();
  return NRF_SUCCESS;
}

uint32_t sd_ble_enable(uint32_t* p_app_ram_base) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.enabled) return NRF_ERROR_SOFTDEVICE_NOT_ENABLED;
  if (!p_app_ram_base) return NRF_ERROR_INVALID_ADDR;
  if (s.ble_enabled) return NRF_ERROR_INVALID_STATE;
  uint32_t need = sim::sd::ram_needed(s.cfg);
  uint32_t given = *p_app_ram_base;
  *p_app_ram_base = need;
  if (need > given) return NRF_ERROR_NO_MEM;
  s.ble_enabled = true;
  sim::sd::gatts_reset_table();
  sim::kernel().touch();
  return NRF_SUCCESS;
}

uint32_t sd_ble_uuid_vs_add(ble_uuid128_t const* p_vs_uuid, uint8_t* p_uuid_type) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_vs_uuid || !p_uuid_type) return NRF_ERROR_INVALID_ADDR;
  for (size_t i = 0; i < s.vs_uuids.size(); ++i) {
    if (same_base(s.vs_uuids[i], *p_vs_uuid)) {
      *p_uuid_type = static_cast<uint8_t>(BLE_UUID_TYPE_VENDOR_BEGIN + i);
      return NRF_SUCCESS;
    }
  }
  if (s.vs_uuids.size() >= s.cfg.vs_uuid_count) return NRF_ERROR_NO_MEM;
  s.vs_uuids.push_back(*p_vs_uuid);
  *p_uuid_type = static_cast<uint8_t>(BLE_UUID_TYPE_VENDOR_BEGIN + s.vs_uuids.size() - 1);
  sim::kernel().touch();
  return NRF_SUCCESS;
}

uint32_t sd_ble_uuid_encode(ble_uuid_t const* p_uuid, uint8_t* p_uuid_le_len, uint8_t* p_uuid_le) {
  SdCall c(__func__);
  if (!p_uuid || !p_uuid_le_len) return NRF_ERROR_INVALID_ADDR;
  sim::sd::Stack& s = stack();
  if (p_uuid->type == BLE_UUID_TYPE_BLE) {
    *p_uuid_le_len = 2;
    if (p_uuid_le) {
      p_uuid_le[0] = static_cast<uint8_t>(p_uuid->uuid);
      p_uuid_le[1] = static_cast<uint8_t>(p_uuid->uuid >> 8);
    }
    return NRF_SUCCESS;
  }
  size_t idx = static_cast<size_t>(p_uuid->type) - BLE_UUID_TYPE_VENDOR_BEGIN;
  if (p_uuid->type < BLE_UUID_TYPE_VENDOR_BEGIN || idx >= s.vs_uuids.size()) return NRF_ERROR_INVALID_PARAM;
  *p_uuid_le_len = 16;
  if (p_uuid_le) {
    std::memcpy(p_uuid_le, s.vs_uuids[idx].uuid128, 16);
    p_uuid_le[12] = static_cast<uint8_t>(p_uuid->uuid);
    p_uuid_le[13] = static_cast<uint8_t>(p_uuid->uuid >> 8);
  }
  return NRF_SUCCESS;
}

uint32_t sd_ble_user_mem_reply(uint16_t conn_handle, ble_user_mem_block_t const* p_block) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  sim::sd::Link& l = s.link;
  if (!l.user_mem_asked || l.user_mem_decided) return NRF_ERROR_INVALID_STATE;
  if (sim::sd::user_mem_busy_replies > 0) {
    --sim::sd::user_mem_busy_replies;
    return NRF_ERROR_BUSY;
  }
  l.user_mem_decided = true;
  l.user_mem = p_block ? *p_block : ble_user_mem_block_t{nullptr, 0};
  if (l.att_wait == sim::sd::Link::AttWait::UserMem) sim::sd::att_release_pending();
  sim::kernel().touch();
  return NRF_SUCCESS;
}

}  // extern "C"
