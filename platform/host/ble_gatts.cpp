// The stack's GATT server: the attribute table, the ATT server of the link and the calls on it.
#include "ble_gatts.h"

#include <algorithm>
#include <cstring>

#include "ble.h"
#include "sim/softdevice.h"
#include "sim/trace.h"

using sim::kernel;
using sim::sd::Attr;
using sim::sd::Link;
using sim::sd::SdCall;
using sim::sd::stack;

namespace sim {
namespace sd {

int user_mem_busy_replies = 0;

bool uuid_bytes(const ble_uuid_t& u, std::vector<uint8_t>& out) {
  Stack& s = stack();
  out.clear();
  if (u.type == BLE_UUID_TYPE_BLE) {
    out = {static_cast<uint8_t>(u.uuid), static_cast<uint8_t>(u.uuid >> 8)};
    return true;
  }
  size_t idx = static_cast<size_t>(u.type) - BLE_UUID_TYPE_VENDOR_BEGIN;
  if (u.type < BLE_UUID_TYPE_VENDOR_BEGIN || idx >= s.vs_uuids.size()) return false;
  out.assign(s.vs_uuids[idx].uuid128, s.vs_uuids[idx].uuid128 + 16);
  out[12] = static_cast<uint8_t>(u.uuid);
  out[13] = static_cast<uint8_t>(u.uuid >> 8);
  return true;
}

uint8_t security_error(const ble_gap_conn_sec_mode_t& perm) {
  const Link& l = stack().link;
  if (perm.sm == 0 || perm.lv == 0) return 0x03;
  if (perm.lv <= 1) return 0;
  if (!l.encrypted) return 0x05;
  if (l.sec_level < perm.lv) return 0x05;
  return 0;
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> att_value(const Attr& a) {
  const Link& l = stack().link;
  if (a.kind != Attr::Cccd) return a.value;
  auto it = l.cccd.find(a.handle);
  uint16_t v = it == l.cccd.end() ? 0 : it->second;
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

void send_error(uint8_t req_op, uint16_t handle, uint8_t code) {
  std::vector<uint8_t> b{0x01, req_op};
  put16(b, handle);
  b.push_back(code);
  send_att(b);
}

namespace {

Attr& add_attr(Attr a) {
  Stack& s = stack();
  a.handle = static_cast<uint16_t>(s.attrs.size() + 1);
  s.attrs.push_back(std::move(a));
  return s.attrs.back();
}

Attr decl(uint16_t type_uuid, const std::vector<uint8_t>& value) {
  Attr a;
  a.uuid = ble_uuid_t{type_uuid, BLE_UUID_TYPE_BLE};
  a.kind = type_uuid == BLE_UUID_CHARACTERISTIC ? Attr::CharDecl : Attr::Service;
  a.value = value;
  a.max_len = static_cast<uint16_t>(value.size());
  a.read_perm = {1, 1};
  a.write_perm = {0, 0};
  return a;
}

void add_sig_characteristic(uint16_t uuid, ble_gatt_char_props_t props, const std::vector<uint8_t>& value,
                            ble_gap_conn_sec_mode_t write_perm) {
  std::vector<uint8_t> d;
  d.push_back(static_cast<uint8_t>(props.read << 1 | props.write << 3));
  uint16_t value_handle = static_cast<uint16_t>(stack().attrs.size() + 2);
  put16(d, value_handle);
  put16(d, uuid);
  add_attr(decl(BLE_UUID_CHARACTERISTIC, d));
  Attr v;
  v.uuid = ble_uuid_t{uuid, BLE_UUID_TYPE_BLE};
  v.kind = Attr::Value;
  v.value = value;
  v.max_len = 248;
  v.read_perm = {1, 1};
  v.write_perm = write_perm;
  v.props = props;
  add_attr(v);
}

void store_value(Attr& a, uint16_t offset, const uint8_t* data, size_t len) {
  if (offset + len > a.max_len) return;
  if (a.vlen || a.value.size() < offset + len) a.value.resize(offset + len);
  std::memcpy(a.value.data() + offset, data, len);
  if (a.user_value) std::memcpy(a.user_value + offset, data, len);
}

void wait_for_app(Link::AttWait why, const std::vector<uint8_t>& req) {
  Link& l = stack().link;
  l.att_wait = why;
  l.att_pending = req;
}

// A CCCD access before the link's system attributes are known waits for the application to set
// them; the stack never makes them up itself.
void wait_for_sys_attr(const std::vector<uint8_t>& req) {
  Link& l = stack().link;
  if (!l.sys_attr_event_out) {
    l.sys_attr_event_out = true;
    Event e(BLE_GATTS_EVT_SYS_ATTR_MISSING);
    e.evt()->evt.gatts_evt.conn_handle = l.handle;
    e.evt()->evt.gatts_evt.params.sys_attr_missing.hint = 0;
    raise(std::move(e));
  }
  wait_for_app(Link::AttWait::SysAttr, req);
}

void release_pending() {
  Link& l = stack().link;
  l.att_wait = Link::AttWait::None;
  if (!l.att_pending.empty()) l.held_att.push_front(l.att_pending);
  l.att_pending.clear();
  att_resume();
}

void raise_authorize(uint8_t type, uint8_t op, uint16_t handle, uint16_t offset, const uint8_t* data, uint16_t len) {
  Link& l = stack().link;
  Event e(BLE_GATTS_EVT_RW_AUTHORIZE_REQUEST, len);
  ble_gatts_evt_t& g = e.evt()->evt.gatts_evt;
  g.conn_handle = l.handle;
  g.params.authorize_request.type = type;
  Attr* a = attr(handle);
  if (type == BLE_GATTS_AUTHORIZE_TYPE_READ) {
    g.params.authorize_request.request.read.handle = handle;
    if (a) g.params.authorize_request.request.read.uuid = a->uuid;
    g.params.authorize_request.request.read.offset = offset;
  } else {
    ble_gatts_evt_write_t& w = g.params.authorize_request.request.write;
    w.handle = handle;
    if (a) w.uuid = a->uuid;
    w.op = op;
    w.offset = offset;
    w.len = len;
    if (len) std::memcpy(w.data, data, len);
  }
  raise(std::move(e));
}

const Attr* cccd_of(uint16_t value_handle) {
  for (const Attr& a : stack().attrs) {
    if (a.kind == Attr::Cccd && a.value_handle == value_handle) return &a;
  }
  return nullptr;
}

bool cccd_enabled(uint16_t value_handle, uint16_t bit) {
  const Link& l = stack().link;
  const Attr* a = cccd_of(value_handle);
  if (!a) return false;
  auto it = l.cccd.find(a->handle);
  return it != l.cccd.end() && (it->second & bit);
}

uint16_t crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) | (crc << 8));
    crc ^= p[i];
    crc ^= static_cast<uint16_t>((crc & 0xFF) >> 4);
    crc ^= static_cast<uint16_t>(crc << 12);
    crc ^= static_cast<uint16_t>((crc & 0xFF) << 5);
  }
  return crc;
}

void att_write(const std::vector<uint8_t>& b) {
  Link& l = stack().link;
  uint8_t op = b[0];
  bool req = op == 0x12;
  if (b.size() < 3) {
    if (req) send_error(op, 0, 0x04);
    return;
  }
  uint16_t h = u16(b, 1);
  const uint8_t* data = b.data() + 3;
  uint16_t len = static_cast<uint16_t>(b.size() - 3);
  auto fail = [&](uint8_t code) {
    if (req) {
      send_error(op, h, code);
    }
  };
  Attr* a = attr(h);
  if (!a) return fail(0x01);
  if (a->kind == Attr::Cccd) {
    if (!l.sys_attr_known) return wait_for_sys_attr(b);
    if (uint8_t e = security_error(a->write_perm)) return fail(e);
    if (len != 2) return fail(0x0D);
    l.cccd[h] = static_cast<uint16_t>(data[0] | (data[1] << 8));
    if (req) send_att({0x13});
    gatts_write_event(h, req ? BLE_GATTS_OP_WRITE_REQ : BLE_GATTS_OP_WRITE_CMD, 0, data, len);
    kernel().touch();
    return;
  }
  if (a->kind != Attr::Value) return fail(0x03);
  bool allowed = req ? a->props.write : a->props.write_wo_resp;
  if (!allowed) return fail(0x03);
  if (uint8_t e = security_error(a->write_perm)) return fail(e);
  if (len > a->max_len) return fail(0x0D);
  if (a->wr_auth) {
    wait_for_app(Link::AttWait::Authorize, b);
    raise_authorize(BLE_GATTS_AUTHORIZE_TYPE_WRITE, req ? BLE_GATTS_OP_WRITE_REQ : BLE_GATTS_OP_WRITE_CMD, h, 0, data,
                    len);
    return;
  }
  a->value.clear();
  store_value(*a, 0, data, len);
  if (req) send_att({0x13});
  gatts_write_event(h, req ? BLE_GATTS_OP_WRITE_REQ : BLE_GATTS_OP_WRITE_CMD, 0, data, len);
  kernel().touch();
}

void end_queued_writes() {
  Link& l = stack().link;
  if (l.user_mem.p_mem) {
    Event e(BLE_EVT_USER_MEM_RELEASE);
    e.evt()->evt.common_evt.conn_handle = l.handle;
    e.evt()->evt.common_evt.params.user_mem_release.type = BLE_USER_MEM_TYPE_GATTS_QUEUED_WRITES;
    e.evt()->evt.common_evt.params.user_mem_release.mem_block = l.user_mem;
    raise(std::move(e));
  }
  l.user_mem_asked = false;
  l.user_mem_decided = false;
  l.user_mem = ble_user_mem_block_t{nullptr, 0};
  l.prepared.clear();
}

void ask_user_mem(const std::vector<uint8_t>& b) {
  Link& l = stack().link;
  if (!l.user_mem_asked) {
    l.user_mem_asked = true;
    Event e(BLE_EVT_USER_MEM_REQUEST);
    e.evt()->evt.common_evt.conn_handle = l.handle;
    e.evt()->evt.common_evt.params.user_mem_request.type = BLE_USER_MEM_TYPE_GATTS_QUEUED_WRITES;
    raise(std::move(e));
  }
  wait_for_app(Link::AttWait::UserMem, b);
}

void att_prepare(const std::vector<uint8_t>& b) {
  Link& l = stack().link;
  if (b.size() < 5) return send_error(0x16, 0, 0x04);
  uint16_t h = u16(b, 1);
  uint16_t offset = u16(b, 3);
  Attr* a = attr(h);
  if (!a) return send_error(0x16, h, 0x01);
  if (!l.user_mem_decided) return ask_user_mem(b);
  const uint8_t* data = b.data() + 5;
  uint16_t len = static_cast<uint16_t>(b.size() - 5);
  if (!l.user_mem.p_mem) {
    // Without memory the application decides on every part.
    wait_for_app(Link::AttWait::Authorize, b);
    raise_authorize(BLE_GATTS_AUTHORIZE_TYPE_WRITE, BLE_GATTS_OP_PREP_WRITE_REQ, h, offset, data, len);
    return;
  }
  if (a->kind != Attr::Value || !a->props.write) return send_error(0x16, h, 0x03);
  if (uint8_t e = security_error(a->write_perm)) return send_error(0x16, h, e);
  size_t used = 0;
  for (const auto& p : l.prepared) used += p.size() - 5 + 6;
  if (used + len + 6 + 2 > l.user_mem.len) return send_error(0x16, h, 0x09);
  l.prepared.push_back(b);
  std::vector<uint8_t> rsp = b;
  rsp[0] = 0x17;
  send_att(rsp);
}

void att_execute(const std::vector<uint8_t>& b) {
  Link& l = stack().link;
  uint8_t flags = b.size() > 1 ? b[1] : 0;
  if (!l.user_mem_decided) {
    send_att({0x19});
    return;
  }
  if (!l.user_mem.p_mem) {
    wait_for_app(Link::AttWait::Authorize, b);
    raise_authorize(BLE_GATTS_AUTHORIZE_TYPE_WRITE,
                    flags ? BLE_GATTS_OP_EXEC_WRITE_REQ_NOW : BLE_GATTS_OP_EXEC_WRITE_REQ_CANCEL, 0, 0, nullptr, 0);
    return;
  }
  if (!flags) {
    end_queued_writes();
    send_att({0x19});
    return;
  }
  // Assemble each attribute's value from its parts, then write them all.
  std::map<uint16_t, std::vector<uint8_t>> values;
  std::vector<uint8_t> block;
  for (const auto& p : l.prepared) {
    uint16_t h = u16(p, 1);
    uint16_t offset = u16(p, 3);
    std::vector<uint8_t>& v = values[h];
    Attr* a = attr(h);
    if (offset > v.size()) {
      end_queued_writes();
      return send_error(0x18, h, 0x07);
    }
    v.resize(offset);
    v.insert(v.end(), p.begin() + 5, p.end());
    if (!a || v.size() > a->max_len) {
      end_queued_writes();
      return send_error(0x18, h, 0x0D);
    }
    put16(block, h);
    put16(block, offset);
    put16(block, static_cast<uint16_t>(p.size() - 5));
    block.insert(block.end(), p.begin() + 5, p.end());
  }
  put16(block, BLE_GATT_HANDLE_INVALID);
  if (l.user_mem.p_mem && block.size() <= l.user_mem.len) std::memcpy(l.user_mem.p_mem, block.data(), block.size());
  for (auto& [h, v] : values) {
    Attr* a = attr(h);
    a->value.clear();
    store_value(*a, 0, v.data(), v.size());
    gatts_write_event(h, BLE_GATTS_OP_EXEC_WRITE_REQ_NOW, 0, v.data(), static_cast<uint16_t>(v.size()));
  }
  end_queued_writes();
  send_att({0x19});
}

void att_read(const std::vector<uint8_t>& b) {
  Link& l = stack().link;
  if (b.size() < 3) return send_error(0x0A, 0, 0x04);
  uint16_t h = u16(b, 1);
  Attr* a = attr(h);
  if (!a) return send_error(0x0A, h, 0x01);
  if (a->read_perm.sm == 0) return send_error(0x0A, h, 0x02);
  if (uint8_t e = security_error(a->read_perm)) return send_error(0x0A, h, e);
  if (a->kind == Attr::Cccd && !l.sys_attr_known) return wait_for_sys_attr(b);
  if (a->rd_auth) {
    wait_for_app(Link::AttWait::Authorize, b);
    raise_authorize(BLE_GATTS_AUTHORIZE_TYPE_READ, 0, h, 0, nullptr, 0);
    return;
  }
  std::vector<uint8_t> rsp{0x0B};
  std::vector<uint8_t> v = att_value(*a);
  size_t n = std::min<size_t>(v.size(), l.att_mtu - 1u);
  rsp.insert(rsp.end(), v.begin(), v.begin() + static_cast<long>(n));
  send_att(rsp);
}

void att_process(const std::vector<uint8_t>& b) {
  Link& l = stack().link;
  if (b.empty()) return;
  uint8_t op = b[0];
  switch (op) {
    case 0x02: {  // Exchange MTU Request
      if (b.size() < 3) return send_error(op, 0, 0x04);
      // A client asks once per connection. The stack answers a repeat itself, Request Not
      // Supported, and the MTU stays: the application never hears of it.
      if (l.mtu_request_received) return send_error(op, 0, 0x06);
      l.mtu_request_received = true;
      l.client_rx_mtu = u16(b, 1);
      wait_for_app(Link::AttWait::MtuReply, b);
      Event e(BLE_GATTS_EVT_EXCHANGE_MTU_REQUEST);
      e.evt()->evt.gatts_evt.conn_handle = l.handle;
      e.evt()->evt.gatts_evt.params.exchange_mtu_request.client_rx_mtu = l.client_rx_mtu;
      raise(std::move(e));
      return;
    }
    case 0x03: {  // Exchange MTU Response to the device's request
      if (!l.mtu_request_pending || b.size() < 3) return;
      l.mtu_request_pending = false;
      uint16_t server = u16(b, 1);
      if (!l.mtu_exchanged) {
        l.att_mtu = std::max<uint16_t>(BLE_GATT_ATT_MTU_DEFAULT, std::min(l.mtu_requested, server));
        l.mtu_exchanged = true;
      }
      Event e(BLE_GATTC_EVT_EXCHANGE_MTU_RSP);
      e.evt()->evt.gattc_evt.conn_handle = l.handle;
      e.evt()->evt.gattc_evt.gatt_status = BLE_GATT_STATUS_SUCCESS;
      e.evt()->evt.gattc_evt.params.exchange_mtu_rsp.server_rx_mtu = server;
      raise(std::move(e));
      return;
    }
    case 0x01:  // Error Response to the device's request
      if (l.mtu_request_pending && b.size() >= 5 && b[1] == 0x02) {
        l.mtu_request_pending = false;
        Event e(BLE_GATTC_EVT_EXCHANGE_MTU_RSP);
        e.evt()->evt.gattc_evt.conn_handle = l.handle;
        e.evt()->evt.gattc_evt.gatt_status = static_cast<uint16_t>(0x0100 | b[4]);
        e.evt()->evt.gattc_evt.params.exchange_mtu_rsp.server_rx_mtu = BLE_GATT_ATT_MTU_DEFAULT;
        raise(std::move(e));
      }
      return;
    case 0x12:
    case 0x52:
      return att_write(b);
    case 0x16:
      return att_prepare(b);
    case 0x18:
      return att_execute(b);
    case 0x0A:
      return att_read(b);
    case 0x04:
    case 0x06:
    case 0x08:
    case 0x10:
      return att_discovery(b);
    case 0x1E: {  // Handle Value Confirmation
      if (!l.indication_pending) return;
      l.indication_pending = false;
      Event e(BLE_GATTS_EVT_HVC);
      e.evt()->evt.gatts_evt.conn_handle = l.handle;
      raise(std::move(e));
      return;
    }
    default:
      if (!(op & 0x40)) send_error(op, 0, 0x06);
      return;
  }
}

}  // namespace

Attr* attr(uint16_t handle) {
  Stack& s = stack();
  if (handle == 0 || handle > s.attrs.size()) return nullptr;
  return &s.attrs[handle - 1];
}

void gatts_reset_table() {
  Stack& s = stack();
  s.attrs.clear();
  s.attr_bytes = 0;
  std::vector<uint8_t> u;
  put16(u, BLE_UUID_GAP);
  add_attr(decl(BLE_UUID_SERVICE_PRIMARY, u));
  ble_gatt_char_props_t rd{};
  rd.read = 1;
  ble_gatt_char_props_t dn = rd;
  dn.write = s.name_perm.sm != 0;
  add_sig_characteristic(BLE_UUID_GAP_CHARACTERISTIC_DEVICE_NAME, dn, s.name, s.name_perm);
  add_sig_characteristic(BLE_UUID_GAP_CHARACTERISTIC_APPEARANCE, rd, {0, 0}, {0, 0});
  add_sig_characteristic(BLE_UUID_GAP_CHARACTERISTIC_PPCP, rd, std::vector<uint8_t>(8, 0xFF), {0, 0});
  add_sig_characteristic(BLE_UUID_GAP_CHARACTERISTIC_CAR, rd, {0}, {0, 0});
  u.clear();
  put16(u, BLE_UUID_GATT);
  add_attr(decl(BLE_UUID_SERVICE_PRIMARY, u));
}

void gatts_write_event(uint16_t handle, uint8_t op, uint16_t offset, const uint8_t* data, uint16_t len) {
  Link& l = stack().link;
  Event e(BLE_GATTS_EVT_WRITE, len);
  ble_gatts_evt_t& g = e.evt()->evt.gatts_evt;
  g.conn_handle = l.handle;
  g.params.write.handle = handle;
  if (Attr* a = attr(handle)) g.params.write.uuid = a->uuid;
  g.params.write.op = op;
  g.params.write.auth_required = 0;
  g.params.write.offset = offset;
  g.params.write.len = len;
  if (len) std::memcpy(g.params.write.data, data, len);
  raise(std::move(e));
}

void att_rx(const std::vector<uint8_t>& att) {
  Link& l = stack().link;
  if (!l.connected || l.att_dead || att.empty()) return;
  // Responses to the device's own requests never wait.
  bool response = att[0] == 0x01 || att[0] == 0x03 || att[0] == 0x1E;
  if (!response && (l.att_wait != Link::AttWait::None || !l.held_att.empty())) {
    l.held_att.push_back(att);
    return;
  }
  att_process(att);
}

void att_resume() {
  Link& l = stack().link;
  while (l.connected && l.att_wait == Link::AttWait::None && !l.held_att.empty()) {
    std::vector<uint8_t> b = std::move(l.held_att.front());
    l.held_att.pop_front();
    att_process(b);
  }
}

void att_link_closed() {}

void att_release_pending() { release_pending(); }

std::vector<uint8_t> sys_attr_block(const Link& l) {
  std::vector<uint8_t> b;
  for (const Attr& a : stack().attrs) {
    if (a.kind != Attr::Cccd) continue;
    auto it = l.cccd.find(a.handle);
    put16(b, a.handle);
    put16(b, it == l.cccd.end() ? 0 : it->second);
  }
  put16(b, crc16(b.data(), b.size()));
  return b;
}

void sys_attr_apply_defaults(Link& l) {
  l.cccd.clear();
  for (const Attr& a : stack().attrs) {
    if (a.kind == Attr::Cccd) l.cccd[a.handle] = 0;
  }
  l.sys_attr_known = true;
}

void after_dispatch(const ble_evt_t* e) {
  // Nobody answered BLE_GATTS_EVT_SYS_ATTR_MISSING: the CCCD access stays unanswered (the
  // central's ATT transaction times out) and notifications keep failing, as on the chip.
  if (e->header.evt_id == BLE_GATTS_EVT_SYS_ATTR_MISSING && stack().link.connected) {
    stack().link.sys_attr_event_out = false;
  }
}

}  // namespace sd
}  // namespace sim

extern "C" {

uint32_t sd_ble_gatts_service_add(uint8_t type, ble_uuid_t const* p_uuid, uint16_t* p_handle) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_uuid || !p_handle) return NRF_ERROR_INVALID_ADDR;
  if (type != BLE_GATTS_SRVC_TYPE_PRIMARY && type != BLE_GATTS_SRVC_TYPE_SECONDARY) return NRF_ERROR_INVALID_PARAM;
  std::vector<uint8_t> u;
  if (!sim::sd::uuid_bytes(*p_uuid, u)) return NRF_ERROR_INVALID_PARAM;
  uint32_t cost = (8 + static_cast<uint32_t>(u.size()) + 3) & ~3u;
  if (s.attr_bytes + cost > s.cfg.attr_tab_size) return NRF_ERROR_NO_MEM;
  s.attr_bytes += cost;
  Attr& a = sim::sd::add_attr(
      sim::sd::decl(type == BLE_GATTS_SRVC_TYPE_PRIMARY ? BLE_UUID_SERVICE_PRIMARY : BLE_UUID_SERVICE_SECONDARY, u));
  *p_handle = a.handle;
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t sd_ble_gatts_characteristic_add(uint16_t service_handle, ble_gatts_char_md_t const* p_char_md,
                                         ble_gatts_attr_t const* p_attr_char_value,
                                         ble_gatts_char_handles_t* p_handles) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_char_md || !p_attr_char_value || !p_handles || !p_attr_char_value->p_uuid || !p_attr_char_value->p_attr_md) {
    return NRF_ERROR_INVALID_ADDR;
  }
  // Characteristics go to the service added last.
  uint16_t last_service = 0;
  for (const Attr& a : s.attrs) {
    if (a.kind == Attr::Service) last_service = a.handle;
  }
  if (service_handle != last_service || service_handle <= 10) return NRF_ERROR_INVALID_PARAM;
  const ble_gatts_attr_t& v = *p_attr_char_value;
  const ble_gatts_attr_md_t& md = *v.p_attr_md;
  if (md.vloc != BLE_GATTS_VLOC_STACK && md.vloc != BLE_GATTS_VLOC_USER) return NRF_ERROR_INVALID_PARAM;
  if (md.vloc == BLE_GATTS_VLOC_USER && !v.p_value) return NRF_ERROR_INVALID_PARAM;
  if (v.max_len == 0 || v.max_len > (md.vlen ? BLE_GATTS_VAR_ATTR_LEN_MAX : BLE_GATTS_FIX_ATTR_LEN_MAX) ||
      v.init_len > v.max_len || v.init_offs > v.init_len) {
    return NRF_ERROR_INVALID_PARAM;
  }
  const ble_gatt_char_props_t& props = p_char_md->char_props;
  if ((props.notify || props.indicate) == false && p_char_md->p_cccd_md) return NRF_ERROR_INVALID_PARAM;
  std::vector<uint8_t> u;
  if (!sim::sd::uuid_bytes(*v.p_uuid, u)) return NRF_ERROR_INVALID_PARAM;
  uint32_t cost = ((8 + 3 + static_cast<uint32_t>(u.size()) + 3) & ~3u) +
                  ((8 + (md.vloc == BLE_GATTS_VLOC_STACK ? v.max_len : 0u) + 3) & ~3u) +
                  ((props.notify || props.indicate) ? 12u : 0u);
  if (s.attr_bytes + cost > s.cfg.attr_tab_size) return NRF_ERROR_NO_MEM;
  s.attr_bytes += cost;
  std::vector<uint8_t> d;
  d.push_back(static_cast<uint8_t>(props.broadcast | props.read << 1 | props.write_wo_resp << 2 | props.write << 3 |
                                   props.notify << 4 | props.indicate << 5 | props.auth_signed_wr << 6));
  uint16_t value_handle = static_cast<uint16_t>(s.attrs.size() + 2);
  sim::sd::put16(d, value_handle);
  d.insert(d.end(), u.begin(), u.end());
  sim::sd::add_attr(sim::sd::decl(BLE_UUID_CHARACTERISTIC, d));
  Attr val;
  val.uuid = *v.p_uuid;
  val.kind = Attr::Value;
  val.max_len = v.max_len;
  val.vlen = md.vlen;
  val.read_perm = md.read_perm;
  val.write_perm = md.write_perm;
  val.rd_auth = md.rd_auth;
  val.wr_auth = md.wr_auth;
  val.props = props;
  val.value.assign(v.init_len, 0);
  if (v.p_value) std::memcpy(val.value.data(), v.p_value + v.init_offs, v.init_len - v.init_offs);
  if (md.vloc == BLE_GATTS_VLOC_USER) val.user_value = v.p_value;
  sim::sd::add_attr(val);
  *p_handles = ble_gatts_char_handles_t{value_handle, 0, 0, 0};
  if (props.notify || props.indicate) {
    Attr cccd;
    cccd.uuid = ble_uuid_t{BLE_UUID_DESCRIPTOR_CLIENT_CHAR_CONFIG, BLE_UUID_TYPE_BLE};
    cccd.kind = Attr::Cccd;
    cccd.max_len = 2;
    cccd.vlen = false;
    cccd.value = {0, 0};
    cccd.read_perm = {1, 1};
    cccd.write_perm = p_char_md->p_cccd_md ? p_char_md->p_cccd_md->write_perm : ble_gap_conn_sec_mode_t{1, 1};
    cccd.props = props;
    cccd.value_handle = value_handle;
    p_handles->cccd_handle = sim::sd::add_attr(cccd).handle;
  }
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t sd_ble_gatts_value_set(uint16_t conn_handle, uint16_t handle, ble_gatts_value_t* p_value) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_value) return NRF_ERROR_INVALID_ADDR;
  Attr* a = sim::sd::attr(handle);
  if (!a) return BLE_ERROR_INVALID_ATTR_HANDLE;
  if (a->kind == Attr::Cccd) {
    if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
    if (!s.link.sys_attr_known) return BLE_ERROR_GATTS_SYS_ATTR_MISSING;
    if (p_value->offset != 0 || p_value->len != 2 || !p_value->p_value) return NRF_ERROR_INVALID_PARAM;
    s.link.cccd[handle] = static_cast<uint16_t>(p_value->p_value[0] | (p_value->p_value[1] << 8));
    kernel().touch();
    return NRF_SUCCESS;
  }
  if (a->kind != Attr::Value) return NRF_ERROR_INVALID_PARAM;
  if (p_value->offset + p_value->len > a->max_len) return NRF_ERROR_INVALID_PARAM;
  if (p_value->len && !p_value->p_value) return NRF_ERROR_INVALID_ADDR;
  if (a->vlen) a->value.resize(p_value->offset);
  sim::sd::store_value(*a, p_value->offset, p_value->p_value, p_value->len);
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t sd_ble_gatts_value_get(uint16_t conn_handle, uint16_t handle, ble_gatts_value_t* p_value) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_value) return NRF_ERROR_INVALID_ADDR;
  Attr* a = sim::sd::attr(handle);
  if (!a) return BLE_ERROR_INVALID_ATTR_HANDLE;
  std::vector<uint8_t> v = a->value;
  if (a->kind == Attr::Cccd) {
    if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
    if (!s.link.sys_attr_known) return BLE_ERROR_GATTS_SYS_ATTR_MISSING;
    auto it = s.link.cccd.find(handle);
    uint16_t cv = it == s.link.cccd.end() ? 0 : it->second;
    v = {static_cast<uint8_t>(cv), static_cast<uint8_t>(cv >> 8)};
  }
  if (p_value->offset > v.size()) return NRF_ERROR_INVALID_PARAM;
  size_t avail = v.size() - p_value->offset;
  if (p_value->p_value) {
    size_t n = std::min<size_t>(avail, p_value->len);
    std::memcpy(p_value->p_value, v.data() + p_value->offset, n);
    p_value->len = static_cast<uint16_t>(n);
  } else {
    p_value->len = static_cast<uint16_t>(avail);
  }
  return NRF_SUCCESS;
}

uint32_t sd_ble_gatts_hvx(uint16_t conn_handle, ble_gatts_hvx_params_t const* p_hvx_params) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_hvx_params) return NRF_ERROR_INVALID_ADDR;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  sim::sd::Link& l = s.link;
  const ble_gatts_hvx_params_t& p = *p_hvx_params;
  Attr* a = sim::sd::attr(p.handle);
  if (!a) return BLE_ERROR_INVALID_ATTR_HANDLE;
  if (a->kind != Attr::Value) return BLE_ERROR_GATTS_INVALID_ATTR_TYPE;
  bool notify = p.type == BLE_GATT_HVX_NOTIFICATION;
  if (!notify && p.type != BLE_GATT_HVX_INDICATION) return NRF_ERROR_INVALID_PARAM;
  if (notify ? !a->props.notify : !a->props.indicate) return NRF_ERROR_INVALID_PARAM;
  uint16_t len = p.p_len ? *p.p_len : static_cast<uint16_t>(a->value.size() - std::min<size_t>(a->value.size(), p.offset));
  // Refused for the attribute's maximum or the link's MTU, nothing is written: *p_len says so.
  if (p.offset + static_cast<uint32_t>(len) > a->max_len) {
    if (p.p_len) *p.p_len = 0;
    return NRF_ERROR_DATA_SIZE;
  }
  if (len && p.p_data == nullptr && a->value.size() < p.offset + static_cast<size_t>(len)) return NRF_ERROR_INVALID_PARAM;
  // What the link cannot carry in one PDU is refused whole: nothing is cut, nothing is sent.
  if (len > l.att_mtu - 3u) {
    if (p.p_len) *p.p_len = 0;
    return NRF_ERROR_DATA_SIZE;
  }
  if (l.att_dead) {
    if (p.p_len) *p.p_len = 0;
    return NRF_ERROR_TIMEOUT;
  }
  // From here on the attribute value is updated whether or not the PDU goes out.
  if (p.p_data) {
    if (a->vlen) a->value.resize(p.offset);
    sim::sd::store_value(*a, p.offset, p.p_data, len);
    kernel().touch();
  }
  if (l.terminating) return NRF_ERROR_INVALID_STATE;
  if (!l.sys_attr_known) return BLE_ERROR_GATTS_SYS_ATTR_MISSING;
  const Attr* cccd = sim::sd::cccd_of(p.handle);
  if (!sim::sd::cccd_enabled(p.handle, notify ? 1 : 2)) return NRF_ERROR_INVALID_STATE;
  if (cccd && sim::sd::security_error(cccd->write_perm)) return NRF_ERROR_FORBIDDEN;
  if (notify && l.hvn_queued >= l.hvn_depth) return NRF_ERROR_RESOURCES;
  if (!notify && l.indication_pending) return NRF_ERROR_BUSY;
  std::vector<uint8_t> b{static_cast<uint8_t>(notify ? 0x1B : 0x1D)};
  sim::sd::put16(b, p.handle);
  const uint8_t* src = p.p_data ? p.p_data : a->value.data() + p.offset;
  b.insert(b.end(), src, src + len);
  if (notify) {
    ++l.hvn_queued;
  } else {
    l.indication_pending = true;
  }
  sim::sd::send_att(b);
  return NRF_SUCCESS;
}

uint32_t sd_ble_gatts_sys_attr_set(uint16_t conn_handle, uint8_t const* p_sys_attr_data, uint16_t len, uint32_t flags) {
  SdCall c(__func__);
  (void)flags;
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  sim::sd::Link& l = s.link;
  if (!p_sys_attr_data) {
    sim::sd::sys_attr_apply_defaults(l);
  } else {
    if (len < 2 || (len - 2) % 4) return NRF_ERROR_INVALID_DATA;
    uint16_t crc = static_cast<uint16_t>(p_sys_attr_data[len - 2] | (p_sys_attr_data[len - 1] << 8));
    if (crc != sim::sd::crc16(p_sys_attr_data, len - 2u)) return NRF_ERROR_INVALID_DATA;
    std::map<uint16_t, uint16_t> cccd;
    for (uint16_t i = 0; i + 4 <= len - 2; i += 4) {
      uint16_t h = static_cast<uint16_t>(p_sys_attr_data[i] | (p_sys_attr_data[i + 1] << 8));
      Attr* a = sim::sd::attr(h);
      if (!a || a->kind != Attr::Cccd) return NRF_ERROR_INVALID_DATA;
      cccd[h] = static_cast<uint16_t>(p_sys_attr_data[i + 2] | (p_sys_attr_data[i + 3] << 8));
    }
    sim::sd::sys_attr_apply_defaults(l);
    for (auto& [h, v] : cccd) l.cccd[h] = v;
  }
  kernel().touch();
  if (l.att_wait == sim::sd::Link::AttWait::SysAttr) sim::sd::release_pending();
  return NRF_SUCCESS;
}

uint32_t sd_ble_gatts_sys_attr_get(uint16_t conn_handle, uint8_t* p_sys_attr_data, uint16_t* p_len, uint32_t flags) {
  SdCall c(__func__);
  (void)flags;
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!p_len) return NRF_ERROR_INVALID_ADDR;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  if (!s.link.sys_attr_known) return NRF_ERROR_NOT_FOUND;
  std::vector<uint8_t> b = sim::sd::sys_attr_block(s.link);
  if (p_sys_attr_data) {
    if (*p_len < b.size()) return NRF_ERROR_DATA_SIZE;
    std::memcpy(p_sys_attr_data, b.data(), b.size());
  }
  *p_len = static_cast<uint16_t>(b.size());
  return NRF_SUCCESS;
}

uint32_t sd_ble_gatts_exchange_mtu_reply(uint16_t conn_handle, uint16_t server_rx_mtu) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  sim::sd::Link& l = s.link;
  if (l.att_wait != sim::sd::Link::AttWait::MtuReply) return NRF_ERROR_INVALID_STATE;
  if (server_rx_mtu < BLE_GATT_ATT_MTU_DEFAULT || server_rx_mtu > s.cfg.att_mtu) return NRF_ERROR_INVALID_PARAM;
  // After the device's own exchange the reply carries the MTU it asked with, and the link keeps
  // the MTU that exchange set.
  if (l.mtu_request_sent && server_rx_mtu != l.mtu_requested) return NRF_ERROR_INVALID_PARAM;
  if (!l.mtu_exchanged) {
    l.att_mtu = std::max<uint16_t>(BLE_GATT_ATT_MTU_DEFAULT, std::min(l.client_rx_mtu, server_rx_mtu));
    l.mtu_exchanged = true;
  }
  l.mtu_replied = server_rx_mtu;
  l.att_wait = sim::sd::Link::AttWait::None;
  l.att_pending.clear();
  std::vector<uint8_t> b{0x03};
  sim::sd::put16(b, server_rx_mtu);
  sim::sd::send_att(b);
  sim::sd::att_resume();
  return NRF_SUCCESS;
}

uint32_t sd_ble_gatts_rw_authorize_reply(uint16_t conn_handle,
                                         ble_gatts_rw_authorize_reply_params_t const* p_rw_authorize_reply_params) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!p_rw_authorize_reply_params) return NRF_ERROR_INVALID_ADDR;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  sim::sd::Link& l = s.link;
  if (l.att_wait != sim::sd::Link::AttWait::Authorize || l.att_pending.empty()) return NRF_ERROR_INVALID_STATE;
  const ble_gatts_rw_authorize_reply_params_t& r = *p_rw_authorize_reply_params;
  std::vector<uint8_t> req = l.att_pending;
  uint8_t op = req[0];
  bool read = op == 0x0A;
  if (r.type != (read ? BLE_GATTS_AUTHORIZE_TYPE_READ : BLE_GATTS_AUTHORIZE_TYPE_WRITE)) return NRF_ERROR_INVALID_PARAM;
  const ble_gatts_authorize_params_t& p = read ? r.params.read : r.params.write;
  if (p.gatt_status != BLE_GATT_STATUS_SUCCESS && (p.gatt_status < 0x0101 || p.gatt_status > 0x01FF)) {
    return NRF_ERROR_INVALID_PARAM;
  }
  bool ok = p.gatt_status == BLE_GATT_STATUS_SUCCESS;
  uint8_t code = static_cast<uint8_t>(p.gatt_status & 0xFF);
  uint16_t h = req.size() >= 3 ? sim::sd::u16(req, 1) : 0;
  l.att_wait = sim::sd::Link::AttWait::None;
  l.att_pending.clear();
  switch (op) {
    case 0x12:
    case 0x52:
      if (ok) {
        if (Attr* a = sim::sd::attr(h)) {
          const uint8_t* d = p.update && p.p_data ? p.p_data : req.data() + 3;
          size_t n = p.update && p.p_data ? p.len : req.size() - 3;
          a->value.clear();
          sim::sd::store_value(*a, 0, d, n);
        }
        if (op == 0x12) sim::sd::send_att({0x13});
      } else if (op == 0x12) {
        sim::sd::send_error(op, h, code);
      }
      break;
    case 0x16:
      if (ok) {
        std::vector<uint8_t> rsp = req;
        rsp[0] = 0x17;
        sim::sd::send_att(rsp);
      } else {
        sim::sd::send_error(op, h, code);
      }
      break;
    case 0x18:
      sim::sd::end_queued_writes();
      if (ok) {
        sim::sd::send_att({0x19});
      } else {
        sim::sd::send_error(op, 0, code);
      }
      break;
    case 0x0A:
      if (ok) {
        std::vector<uint8_t> rsp{0x0B};
        Attr* a = sim::sd::attr(h);
        std::vector<uint8_t> v = p.update && p.p_data ? std::vector<uint8_t>(p.p_data, p.p_data + p.len)
                                                      : (a ? a->value : std::vector<uint8_t>{});
        size_t n = std::min<size_t>(v.size(), l.att_mtu - 1u);
        rsp.insert(rsp.end(), v.begin(), v.begin() + static_cast<long>(n));
        sim::sd::send_att(rsp);
      } else {
        sim::sd::send_error(op, h, code);
      }
      break;
    default:
      break;
  }
  sim::sd::att_resume();
  kernel().touch();
  return NRF_SUCCESS;
}

}  // extern "C"
