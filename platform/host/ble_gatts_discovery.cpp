// The stack's GATT server: the ATT requests a client discovers the attribute table with (Find
// Information, Find By Type Value, Read By Type, Read By Group Type), answered as the ATT
// protocol of the Bluetooth Core standard lays them out.
#include <algorithm>

#include "ble.h"
#include "sim/softdevice.h"

namespace sim {
namespace sd {

namespace {

constexpr uint8_t kInvalidHandle = 0x01;
constexpr uint8_t kReadNotPermitted = 0x02;
constexpr uint8_t kInvalidPdu = 0x04;
constexpr uint8_t kAttributeNotFound = 0x0A;
constexpr uint8_t kUnsupportedGroupType = 0x10;

std::vector<uint8_t> type_of(const Attr& a) {
  std::vector<uint8_t> t;
  uuid_bytes(a.uuid, t);
  return t;
}

// A 16-bit type matches a 16-bit UUID, a 128-bit type the full UUID (a 16-bit UUID in the
// Bluetooth base counts as itself only when sent in its short form, which is what clients do).
bool type_matches(const Attr& a, const std::vector<uint8_t>& type) { return type_of(a) == type; }

bool is_service(const Attr& a) { return a.kind == Attr::Service; }

// The last handle of the group a service declaration opens: the handle before the next service
// declaration, 0xFFFF for the last service of the table.
uint16_t group_end(uint16_t service_handle) {
  const std::vector<Attr>& attrs = stack().attrs;
  for (size_t i = service_handle; i < attrs.size(); ++i) {
    if (is_service(attrs[i])) return static_cast<uint16_t>(attrs[i].handle - 1);
  }
  return 0xFFFF;
}

// Handles of the table from `start` to `end`, clipped to the table.
template <typename F>
void each_in_range(uint16_t start, uint16_t end, F f) {
  const std::vector<Attr>& attrs = stack().attrs;
  for (size_t h = start; h <= end && h <= attrs.size(); ++h) {
    if (!f(attrs[h - 1])) return;
  }
}

void find_information(const std::vector<uint8_t>& b) {
  if (b.size() != 5) return send_error(b[0], 0, kInvalidPdu);
  uint16_t start = u16(b, 1);
  uint16_t end = u16(b, 3);
  if (start == 0 || start > end) return send_error(b[0], start, kInvalidHandle);
  size_t room = stack().link.att_mtu - 2u;
  std::vector<uint8_t> list;
  size_t uuid_len = 0;
  each_in_range(start, end, [&](const Attr& a) {
    std::vector<uint8_t> t = type_of(a);
    if (uuid_len == 0) uuid_len = t.size();
    if (t.size() != uuid_len || list.size() + 2 + t.size() > room) return false;
    put16(list, a.handle);
    list.insert(list.end(), t.begin(), t.end());
    return true;
  });
  if (list.empty()) return send_error(b[0], start, kAttributeNotFound);
  // The opcode and format go in front of the list (built the other way round, GCC 12's bounds
  // check at -O3 takes the two-byte start for the whole response).
  list.insert(list.begin(), {0x05, static_cast<uint8_t>(uuid_len == 2 ? 1 : 2)});
  send_att(list);
}

void find_by_type_value(const std::vector<uint8_t>& b) {
  if (b.size() < 7) return send_error(b[0], 0, kInvalidPdu);
  uint16_t start = u16(b, 1);
  uint16_t end = u16(b, 3);
  if (start == 0 || start > end) return send_error(b[0], start, kInvalidHandle);
  std::vector<uint8_t> type(b.begin() + 5, b.begin() + 7);
  std::vector<uint8_t> value(b.begin() + 7, b.end());
  size_t mtu = stack().link.att_mtu;
  std::vector<uint8_t> rsp{0x07};
  each_in_range(start, end, [&](const Attr& a) {
    if (!type_matches(a, type) || att_value(a) != value) return true;
    if (rsp.size() + 4 > mtu) return false;
    put16(rsp, a.handle);
    put16(rsp, is_service(a) ? group_end(a.handle) : a.handle);
    return true;
  });
  if (rsp.size() == 1) return send_error(b[0], start, kAttributeNotFound);
  send_att(rsp);
}

// Read By Type and Read By Group Type: entries of one length, as many as the MTU takes.
void read_by(const std::vector<uint8_t>& b, bool group) {
  if (b.size() != 7 && b.size() != 21) return send_error(b[0], 0, kInvalidPdu);
  uint16_t start = u16(b, 1);
  uint16_t end = u16(b, 3);
  if (start == 0 || start > end) return send_error(b[0], start, kInvalidHandle);
  std::vector<uint8_t> type(b.begin() + 5, b.end());
  if (group) {
    uint16_t t = type.size() == 2 ? u16(type, 0) : 0;
    if (t != BLE_UUID_SERVICE_PRIMARY && t != BLE_UUID_SERVICE_SECONDARY) {
      return send_error(b[0], start, kUnsupportedGroupType);
    }
  }
  size_t mtu = stack().link.att_mtu;
  size_t head = group ? 4 : 2;  // handle (and end group handle) before each value
  size_t max_value = std::min<size_t>(mtu - 2 - head, 255 - head);
  std::vector<uint8_t> list;
  size_t entry = 0;
  uint8_t refused = 0;
  uint16_t refused_handle = 0;
  each_in_range(start, end, [&](const Attr& a) {
    if (!type_matches(a, type)) return true;
    uint8_t perm = a.read_perm.sm == 0 ? kReadNotPermitted : security_error(a.read_perm);
    if (perm) {
      // Refused on the first match: the error; on a later one: the response ends before it.
      if (entry == 0) {
        refused = perm;
        refused_handle = a.handle;
      }
      return false;
    }
    std::vector<uint8_t> v = att_value(a);
    if (v.size() > max_value) v.resize(max_value);
    if (entry == 0) entry = head + v.size();
    if (head + v.size() != entry || list.size() + entry > mtu - 2) return false;
    put16(list, a.handle);
    if (group) put16(list, group_end(a.handle));
    list.insert(list.end(), v.begin(), v.end());
    return true;
  });
  if (refused) return send_error(b[0], refused_handle, refused);
  if (list.empty()) return send_error(b[0], start, kAttributeNotFound);
  list.insert(list.begin(), {static_cast<uint8_t>(group ? 0x11 : 0x09), static_cast<uint8_t>(entry)});
  send_att(list);
}

}  // namespace

void att_discovery(const std::vector<uint8_t>& req) {
  switch (req[0]) {
    case 0x04:
      return find_information(req);
    case 0x06:
      return find_by_type_value(req);
    case 0x08:
      return read_by(req, false);
    case 0x10:
      return read_by(req, true);
    default:
      return;
  }
}

}  // namespace sd
}  // namespace sim
