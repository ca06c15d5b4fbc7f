#include "sim/central.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>

#include "ble_gatts.h"
#include "pm_storage.h"
#include "sim/aes.h"
#include "sim/hooks.h"
#include "sim/smp_crypto.h"
#include "sim/softdevice.h"
#include "sim/trace.h"

namespace sim {

namespace {

constexpr vtime_t kAttTimeout = 30 * kSec;
constexpr vtime_t kSmpTimeout = 30 * kSec;
// The central's user reads the passkey and types it.
constexpr vtime_t kTypingTime = 500 * kMs;
const ble_gap_addr_t kDefaultAddr = {0, BLE_GAP_ADDR_TYPE_RANDOM_STATIC, {0x11, 0x22, 0x33, 0x44, 0x55, 0xD6}};
// Each identity's IRK is derived from its address, so that a central keeps its IRK across
// connections and a new identity gets a new one without a draw from the world's generator.
const Block16 kIrkSeed = {0x43, 0x65, 0x6E, 0x74, 0x72, 0x61, 0x6C, 0x20, 0x49, 0x52, 0x4B, 0x20, 0x73, 0x65, 0x65, 0x64};

struct Keys {
  bool valid = false;
  Key16 ltk{};
  uint16_t ediv = 0;
  uint8_t rand[8] = {};
  bool auth = false;
};

struct Smp {
  enum State { Idle, WaitRsp, Typing, WaitConfirm, WaitRandom, WaitEnc, WaitKeys, WaitLesc } state = Idle;
  PairOptions opts;
  uint8_t preq[7] = {};
  uint8_t pres[7] = {};
  Key16 tk{};
  Key16 mrand{};
  Key16 sconfirm{};
  Key16 stk{};
  bool mitm = false;
  bool bond = false;
  bool passkey_method = false;
  uint8_t kd_dev = 0;  // keys the device distributes
  uint8_t kd_own = 0;  // keys the central distributes
  uint8_t got = 0;
  Keys received;
  Kernel::EventId timer = 0;
  Kernel::EventId typing = 0;
};

enum class AttKind { Rx, Cccd, Discovery, Other };

// What the central learnt of the device's GATT table.
struct Characteristic {
  uint16_t decl = 0;
  uint16_t value = 0;
  uint16_t end = 0;  // last handle of its descriptors
  uint8_t props = 0;
  std::vector<uint8_t> uuid;  // as ATT carries it: 2 or 16 bytes, least significant first
  uint16_t cccd = 0;
};

struct Service {
  uint16_t start = 0;
  uint16_t end = 0;
  std::vector<uint8_t> uuid;
  std::vector<Characteristic> chars;
};

struct Discovery {
  enum Phase { Idle, Services, Characteristics, Descriptors, Done } phase = Idle;
  std::vector<Service> services;
  size_t svc = 0;
  size_t chr = 0;
  uint32_t next = 0;  // the next handle to ask from; 0: from the start of the current item
  int descriptors = 0;
};

// Characteristic properties (Bluetooth Core standard, Vol 3 Part G 3.3.1.1).
constexpr uint8_t kPropWriteNoRsp = 0x04;
constexpr uint8_t kPropWrite = 0x08;
constexpr uint8_t kPropNotify = 0x10;

// The Nordic UART Service: 6E40000N-B5A3-F393-E0A9-E50E24DCCA9E, N = 1 service, 2 RX, 3 TX.
std::vector<uint8_t> nus_uuid(uint8_t n) {
  return {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0, 0x93, 0xF3, 0xA3, 0xB5, n, 0x00, 0x40, 0x6E};
}

struct State {
  ble_gap_addr_t addr = kDefaultAddr;  // the identity address
  bool privacy = true;
  ble_gap_addr_t air_addr = kDefaultAddr;  // the address of the current (or last) connection
  bool want_connect = false;
  ConnectOptions opts;
  Kernel::EventId connect_ev = 0;
  bool connect_set = false;
  bool connected = false;
  bool alive = false;
  uint16_t mtu = BLE_GATT_ATT_MTU_DEFAULT;
  uint16_t own_mtu = 247;
  // The link's one MTU exchange has been made, by either side (Bluetooth Core, Vol 3 Part F
  // 3.4.2: a client asks once per connection, and one exchange serves both directions).
  bool mtu_exchanged = false;
  ParamsAnswer answer = ParamsAnswer::Accept;
  Discovery gatt;
  // The NUS as discovered (0: not found).
  uint16_t rx = 0;
  uint8_t rx_props = 0;
  uint16_t tx = 0;
  uint8_t tx_props = 0;
  uint16_t cccd = 0;
  std::deque<std::pair<std::vector<uint8_t>, AttKind>> att_q;
  bool att_busy = false;
  AttKind att_kind = AttKind::Other;
  Kernel::EventId att_ev = 0;
  bool att_dead = false;
  std::vector<uint8_t> long_data;
  size_t long_off = 0;
  size_t long_seg = 0;
  bool long_active = false;
  std::vector<std::string> notes;
  int writes_ok = 0;
  int refused = 0;
  uint8_t last_err = 0;
  int last_reason = -1;
  int sec_fail = -1;
  bool paired = false;
  std::optional<uint32_t> passkey;
  bool encrypted = false;
  bool enc_pending = false;
  bool enc_stored = false;
  Keys keys;
  Smp smp;
  // Actions given while the connection is still being made or the table discovered, done once
  // discovery has ended; each with its name, for the not-done line of one the link never takes.
  std::vector<std::pair<const char*, std::function<void()>>> deferred;
};

State c;

bool usable() { return c.connected && c.alive; }

// An action the central does not do, and why: the trace says what the world did when it could
// not do what it was asked.
void not_done(const char* action, const std::string& reason) {
  emit("ble", std::string("not-done ") + action + " reason=" + reason);
}

// An action while connecting or discovering waits for the end of discovery; otherwise it needs a
// usable link, and without one it is not done. A link the central has vanished from is no
// longer its link: to every action alike, there is none (a `connect` makes a new one once the
// device advertises again).
bool ready_or_defer(const char* action, std::function<void()> again) {
  bool discovered = c.gatt.phase == Discovery::Done;
  if (usable() && discovered) return true;
  if ((c.want_connect && !usable()) || (usable() && !discovered)) {
    c.deferred.emplace_back(action, std::move(again));
  } else {
    not_done(action, "no-link");
  }
  return false;
}

// The actions that were waiting for a link that will not come: each says so.
void drop_deferred() {
  std::vector<std::pair<const char*, std::function<void()>>> dropped;
  dropped.swap(c.deferred);
  for (const auto& d : dropped) not_done(d.first, "no-link");
}

// An ATT request on a bearer that timed out is never sent (the Core forbids it); say so.
bool att_usable(const char* action) {
  if (!c.att_dead) return true;
  not_done(action, "att-timed-out");
  return false;
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

Key16 random16() {
  Key16 r;
  for (size_t i = 0; i < 16; i += 8) {
    uint64_t v = kernel().rng()();
    std::memcpy(r.data() + i, &v, 8);
  }
  return r;
}

Key16 identity_irk() {
  Block16 in{};
  std::memcpy(in.data(), c.addr.addr, 6);
  return aes128(kIrkSeed, in);
}

// A fresh resolvable private address of the central's IRK (Bluetooth Core standard, Vol 6
// Part B 1.3.2.2): 22 random bits of prand, neither all zeros nor all ones.
ble_gap_addr_t new_rpa() {
  uint32_t prand = 0;
  while (prand == 0 || prand == 0x3FFFFF) prand = static_cast<uint32_t>(kernel().rng()()) & 0x3FFFFF;
  ble_gap_addr_t a{};
  a.addr_type = BLE_GAP_ADDR_TYPE_RANDOM_PRIVATE_RESOLVABLE;
  Key16 irk = identity_irk();
  rpa_make(irk.data(), prand, a.addr);
  return a;
}

void cancel(Kernel::EventId& id) {
  if (id) kernel().cancel(id);
  id = 0;
}

// ---------------------------------------------------------------- ATT client

void discovery_end(const char* failure);

void att_timeout() {
  c.att_ev = 0;
  if (!c.att_busy) return;
  c.att_busy = false;
  c.att_dead = true;
  emit("ble", "att-timeout");
  if (c.gatt.phase != Discovery::Done && c.gatt.phase != Discovery::Idle) discovery_end("reason=att-timeout");
}

void pump() {
  if (!usable() || c.att_busy || c.att_dead || c.att_q.empty()) return;
  auto [b, kind] = std::move(c.att_q.front());
  c.att_q.pop_front();
  c.att_busy = true;
  c.att_kind = kind;
  air::central_send(l2cap_pdu(kCidAtt, b));
  cancel(c.att_ev);
  c.att_ev = kernel().after(kAttTimeout, att_timeout);
}

void request(std::vector<uint8_t> b, AttKind kind, bool first = false) {
  if (first) {
    c.att_q.emplace_front(std::move(b), kind);
  } else {
    c.att_q.emplace_back(std::move(b), kind);
  }
  pump();
}

void att_done() {
  c.att_busy = false;
  cancel(c.att_ev);
  pump();
}

// ---------------------------------------------------------------- discovery

// A phone discovers the whole table as a GATT client does (Bluetooth Core standard, Vol 3
// Part G 4.4 to 4.7): primary services by group type, then each service's characteristics, then
// the descriptors between each characteristic's value and the next declaration.

void ask(std::vector<uint8_t> head, uint32_t from, uint16_t to, std::initializer_list<uint8_t> type) {
  put16(head, static_cast<uint16_t>(from));
  put16(head, to);
  head.insert(head.end(), type);
  request(std::move(head), AttKind::Discovery, true);
}

const Characteristic* find_char(const Service& s, const std::vector<uint8_t>& uuid) {
  for (const Characteristic& ch : s.chars) {
    if (ch.uuid == uuid) return &ch;
  }
  return nullptr;
}

void discovery_end(const char* failure) {
  Discovery& d = c.gatt;
  d.phase = Discovery::Done;
  if (failure) {
    emit("ble", std::string("discovery-failed ") + failure);
  } else {
    size_t chars = 0;
    for (const Service& s : d.services) chars += s.chars.size();
    emit("ble", "discovered services=" + std::to_string(d.services.size()) + " characteristics=" +
                    std::to_string(chars) + " descriptors=" + std::to_string(d.descriptors));
  }
  // The app finds the NUS by its UUID, and its characteristics and the TX CCCD in it.
  for (const Service& s : d.services) {
    if (s.uuid != nus_uuid(0x01)) continue;
    if (const Characteristic* rx = find_char(s, nus_uuid(0x02))) {
      c.rx = rx->value;
      c.rx_props = rx->props;
    }
    if (const Characteristic* tx = find_char(s, nus_uuid(0x03))) {
      c.tx = tx->value;
      c.tx_props = tx->props;
      c.cccd = tx->cccd;
    }
    break;
  }
  std::vector<std::pair<const char*, std::function<void()>>> later;
  later.swap(c.deferred);
  for (auto& f : later) f.second();
}

// Asks for the next part of the table, or ends the discovery.
void discover_next() {
  Discovery& d = c.gatt;
  if (d.phase == Discovery::Services) {
    return ask({0x10}, d.next, 0xFFFF, {0x00, 0x28});
  }
  if (d.phase == Discovery::Characteristics) {
    for (; d.svc < d.services.size(); ++d.svc, d.next = 0) {
      const Service& s = d.services[d.svc];
      if (d.next == 0) d.next = s.start + 1u;
      if (d.next <= s.end) return ask({0x08}, d.next, s.end, {0x03, 0x28});
    }
    for (Service& s : d.services) {
      for (size_t i = 0; i < s.chars.size(); ++i) {
        s.chars[i].end = i + 1 < s.chars.size() ? static_cast<uint16_t>(s.chars[i + 1].decl - 1) : s.end;
      }
    }
    d.phase = Discovery::Descriptors;
    d.svc = 0;
    d.chr = 0;
    d.next = 0;
  }
  for (; d.svc < d.services.size(); ++d.svc, d.chr = 0) {
    const Service& s = d.services[d.svc];
    for (; d.chr < s.chars.size(); ++d.chr, d.next = 0) {
      const Characteristic& ch = s.chars[d.chr];
      if (d.next == 0) d.next = ch.value + 1u;
      if (d.next <= ch.end) return ask({0x04}, d.next, ch.end, {});
    }
  }
  discovery_end(nullptr);
}

// The length of each entry in a response with a list of entries of one length.
bool entries_of(const std::vector<uint8_t>& b, size_t first, size_t len) {
  return len > 0 && b.size() > first && (b.size() - first) % len == 0;
}

// A response to a discovery request: what it lists, then the next request.
void discovery_rsp(const std::vector<uint8_t>& b) {
  Discovery& d = c.gatt;
  uint16_t last = 0;
  if (b[0] == 0x11 && d.phase == Discovery::Services && b.size() >= 2 && (b[1] == 6 || b[1] == 20) &&
      entries_of(b, 2, b[1])) {
    for (size_t at = 2; at < b.size(); at += b[1]) {
      Service s;
      s.start = u16(b, at);
      s.end = u16(b, at + 2);
      s.uuid.assign(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + b[1]));
      last = s.end;
      if (s.start < d.next || s.end < s.start) return discovery_end("reason=bad-response");
      d.services.push_back(std::move(s));
    }
    if (last == 0xFFFF) {
      d.phase = Discovery::Characteristics;
      d.svc = 0;
      d.next = 0;
    } else {
      d.next = last + 1u;
    }
    return discover_next();
  }
  if (b[0] == 0x09 && d.phase == Discovery::Characteristics && b.size() >= 2 && (b[1] == 7 || b[1] == 21) &&
      entries_of(b, 2, b[1])) {
    Service& s = d.services[d.svc];
    for (size_t at = 2; at < b.size(); at += b[1]) {
      Characteristic ch;
      ch.decl = u16(b, at);
      ch.props = b[at + 2];
      ch.value = u16(b, at + 3);
      ch.uuid.assign(b.begin() + static_cast<long>(at + 5), b.begin() + static_cast<long>(at + b[1]));
      if (ch.decl < d.next || ch.decl > s.end || ch.value <= ch.decl || ch.value > s.end) {
        return discovery_end("reason=bad-response");
      }
      last = ch.decl;
      s.chars.push_back(std::move(ch));
    }
    d.next = last + 1u;
    return discover_next();
  }
  if (b[0] == 0x05 && d.phase == Discovery::Descriptors && b.size() >= 2 && (b[1] == 1 || b[1] == 2) &&
      entries_of(b, 2, b[1] == 1 ? 4 : 18)) {
    Characteristic& ch = d.services[d.svc].chars[d.chr];
    size_t len = b[1] == 1 ? 4 : 18;
    for (size_t at = 2; at < b.size(); at += len) {
      uint16_t h = u16(b, at);
      if (h < d.next || h > ch.end) return discovery_end("reason=bad-response");
      if (len == 4 && u16(b, at + 2) == BLE_UUID_DESCRIPTOR_CLIENT_CHAR_CONFIG) ch.cccd = h;
      ++d.descriptors;
      last = h;
    }
    d.next = last + 1u;
    return discover_next();
  }
  discovery_end("reason=bad-response");
}

// An error response ends one step: "attribute not found" is the end of a list, anything else
// ends the discovery.
void discovery_error(uint8_t code) {
  Discovery& d = c.gatt;
  if (code != 0x0A) return discovery_end(("error=" + sd::hex8(code)).c_str());
  if (d.phase == Discovery::Services) {
    d.phase = Discovery::Characteristics;
    d.svc = 0;
    d.next = 0;
  } else if (d.phase == Discovery::Characteristics) {
    ++d.svc;
    d.next = 0;
  } else {
    ++d.chr;
    d.next = 0;
  }
  discover_next();
}

void start_discovery() {
  c.gatt = Discovery{};
  c.gatt.phase = Discovery::Services;
  c.gatt.next = 1;
  discover_next();
}

void prepare_next() {
  size_t n = std::min(c.long_seg, c.long_data.size() - c.long_off);
  std::vector<uint8_t> b{0x16};
  put16(b, c.rx);
  put16(b, static_cast<uint16_t>(c.long_off));
  b.insert(b.end(), c.long_data.begin() + static_cast<long>(c.long_off),
           c.long_data.begin() + static_cast<long>(c.long_off + n));
  c.long_off += n;
  request(b, AttKind::Rx, true);
}

void refused(uint8_t code) {
  ++c.refused;
  c.last_err = code;
  emit("ble", "write-refused error=" + sd::hex8(code));
}

void att_in(const std::vector<uint8_t>& b) {
  if (b.empty()) return;
  if (c.att_busy && c.att_kind == AttKind::Discovery && b[0] != 0x02 && b[0] != 0x1B && b[0] != 0x1D) {
    c.att_busy = false;
    cancel(c.att_ev);
    if (b[0] == 0x01 && b.size() >= 5) {
      discovery_error(b[4]);
    } else {
      discovery_rsp(b);
    }
    return pump();
  }
  switch (b[0]) {
    case 0x02: {  // the device asks for an MTU exchange
      if (b.size() < 3) return;
      uint16_t dev = u16(b, 1);
      std::vector<uint8_t> rsp{0x03};
      put16(rsp, c.own_mtu);
      air::central_send(l2cap_pdu(kCidAtt, rsp));
      c.mtu_exchanged = true;
      c.mtu = std::max<uint16_t>(BLE_GATT_ATT_MTU_DEFAULT, std::min(dev, c.own_mtu));
      emit("ble", "mtu " + std::to_string(c.mtu));
      return;
    }
    case 0x03:
      if (b.size() >= 3) {
        c.mtu = std::max<uint16_t>(BLE_GATT_ATT_MTU_DEFAULT, std::min(c.own_mtu, u16(b, 1)));
        emit("ble", "mtu " + std::to_string(c.mtu));
      }
      return att_done();
    case 0x13:
      if (c.att_kind == AttKind::Rx) ++c.writes_ok;
      return att_done();
    case 0x01: {
      if (b.size() < 5) return att_done();
      uint8_t req = b[1];
      if (req == 0x02) emit("ble", "mtu-refused error=" + sd::hex8(b[4]));
      if (req == 0x12 && c.att_kind == AttKind::Rx) refused(b[4]);
      if (req == 0x12 && c.att_kind != AttKind::Rx) emit("ble", "write-refused error=" + sd::hex8(b[4]));
      if (req == 0x16) {
        // A refused part ends the long write; the queue on the device is cancelled.
        refused(b[4]);
        c.long_active = false;
        att_done();
        request({0x18, 0x00}, AttKind::Other, true);
        return;
      }
      if (req == 0x18 && c.long_active) {
        refused(b[4]);
        c.long_active = false;
      }
      return att_done();
    }
    case 0x17:
      c.att_busy = false;
      cancel(c.att_ev);
      if (!c.long_active) return pump();
      if (c.long_off < c.long_data.size()) {
        prepare_next();
      } else {
        request({0x18, 0x01}, AttKind::Rx, true);
      }
      return;
    case 0x19:
      if (c.long_active) {
        ++c.writes_ok;
        c.long_active = false;
      }
      return att_done();
    case 0x1B:
    case 0x1D: {
      if (b.size() < 3) return;
      std::string data(b.begin() + 3, b.end());
      if (keep_history()) c.notes.push_back(data);
      emit("notify", quote(data));
      if (b[0] == 0x1D) air::central_send(l2cap_pdu(kCidAtt, {0x1E}));
      return;
    }
    case 0x0B:
      return att_done();
    default:
      return;
  }
}

// ---------------------------------------------------------------- security

void smp_send(const std::vector<uint8_t>& b) { air::central_send(l2cap_pdu(kCidSmp, b)); }

void smp_fail(uint8_t status) {
  c.sec_fail = status;
  c.paired = false;
  cancel(c.smp.timer);
  cancel(c.smp.typing);
  c.smp = Smp{};
  c.enc_pending = false;
  emit("sec", "failed status=" + sd::hex8(status));
}

void smp_timeout() {
  c.smp.timer = 0;
  if (c.smp.state == Smp::Idle) return;
  smp_fail(BLE_GAP_SEC_STATUS_TIMEOUT);
}

void smp_restart_timer() {
  cancel(c.smp.timer);
  c.smp.timer = kernel().after(kSmpTimeout, smp_timeout);
}

void ll_enc_req(const Key16& key, uint16_t ediv, const uint8_t* rand) {
  std::array<uint8_t, 4> iv;
  uint64_t r = kernel().rng()();
  std::memcpy(iv.data(), &r, 4);
  std::array<uint8_t, 8> check = smp_key_check(key, iv);
  std::vector<uint8_t> b{0x03};
  b.insert(b.end(), rand, rand + 8);
  put16(b, ediv);
  b.insert(b.end(), check.begin(), check.end());
  b.insert(b.end(), iv.begin(), iv.end());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(r >> (32 + 8 * i)));
  b.resize(23);
  air::central_send(Pdu{Pdu::Control, b});
  c.enc_pending = true;
}

void send_mconfirm() {
  Smp& m = c.smp;
  m.mrand = random16();
  Key16 conf = smp_c1(m.tk, m.mrand, m.preq, m.pres);
  std::vector<uint8_t> b{0x03};
  b.insert(b.end(), conf.begin(), conf.end());
  smp_send(b);
  m.state = Smp::WaitConfirm;
  smp_restart_timer();
}

void type_passkey() {
  Smp& m = c.smp;
  m.typing = 0;
  if (m.state != Smp::Typing || !usable()) return;
  uint32_t shown = sd::stack().link.smp.passkey;
  uint32_t typed = m.opts.passkey == PairOptions::Passkey::Wrong ? (shown + 1) % 1000000u : shown;
  smp_tk_from_passkey(typed, m.tk);
  send_mconfirm();
}

// Bluetooth Core standard, legacy pairing: the responder's (the device's) IO capabilities against
// the central's.
int method_for(uint8_t r, uint8_t i) {
  enum { DO = 0, DYN = 1, KO = 2, NIO = 3, KD = 4 };
  enum { JustWorks = 0, DeviceDisplays = 1, CentralDisplays = 2 };
  if (r == NIO || i == NIO) return JustWorks;
  switch (r) {
    case DO:
    case DYN:
      return (i == KO || i == KD) ? DeviceDisplays : JustWorks;
    case KO:
      return CentralDisplays;
    case KD:
      return (i == DO || i == DYN) ? CentralDisplays : DeviceDisplays;
    default:
      return JustWorks;
  }
}

void distribute_own_keys() {
  Smp& m = c.smp;
  if (m.kd_own & 1) {
    Key16 ltk = random16();
    Key16 r = random16();
    std::vector<uint8_t> b{0x06};
    b.insert(b.end(), ltk.begin(), ltk.end());
    smp_send(b);
    b = {0x07, r[8], r[9]};
    b.insert(b.end(), r.begin(), r.begin() + 8);
    smp_send(b);
  }
  if (m.kd_own & 2) {
    Key16 irk = identity_irk();
    std::vector<uint8_t> b{0x08};
    b.insert(b.end(), irk.begin(), irk.end());
    smp_send(b);
    b = {0x09, c.addr.addr_type};
    b.insert(b.end(), c.addr.addr, c.addr.addr + 6);
    smp_send(b);
  }
}

void pairing_complete() {
  Smp& m = c.smp;
  distribute_own_keys();
  bool bonded = m.bond && (m.kd_dev & 1);
  if (bonded) {
    c.keys = m.received;
    c.keys.valid = true;
    c.keys.auth = m.passkey_method;
  }
  c.paired = true;
  emit("sec", std::string("paired mitm=") + (m.passkey_method ? "1" : "0") + " bond=" + (m.bond ? "1" : "0"));
  cancel(m.timer);
  c.smp = Smp{};
}

void smp_in(const std::vector<uint8_t>& b) {
  if (b.empty()) return;
  Smp& m = c.smp;
  switch (b[0]) {
    case 0x02: {  // Pairing Response
      if (m.state != Smp::WaitRsp || b.size() < 7) return;
      std::memcpy(m.pres, b.data(), 7);
      m.mitm = (m.preq[3] & 4) || (b[3] & 4);
      bool lesc = (m.preq[3] & 8) && (b[3] & 8);
      m.bond = (m.preq[3] & 3) == 1 && (b[3] & 3) == 1;
      m.kd_own = b[5];
      m.kd_dev = b[6];
      smp_restart_timer();
      if (lesc) {
        std::vector<uint8_t> pk{0x0C};
        for (int i = 0; i < 4; ++i) {
          Key16 r = random16();
          pk.insert(pk.end(), r.begin(), r.end());
        }
        smp_send(pk);
        m.state = Smp::WaitLesc;
        return;
      }
      int method = m.mitm ? method_for(b[1], m.opts.io) : 0;
      m.passkey_method = method != 0;
      m.tk.fill(0);
      if (method == 1) {
        m.state = Smp::Typing;
        if (m.opts.passkey != PairOptions::Passkey::Never) m.typing = kernel().after(kTypingTime, type_passkey);
        return;
      }
      if (method == 2) {
        uint32_t shown = static_cast<uint32_t>(kernel().rng()() % 1000000u);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(shown));
        emit("sec", std::string("central-passkey ") + digits);
        smp_tk_from_passkey(shown, m.tk);
      }
      send_mconfirm();
      return;
    }
    case 0x03:  // Pairing Confirm
      if (m.state != Smp::WaitConfirm || b.size() < 17) return;
      std::memcpy(m.sconfirm.data(), b.data() + 1, 16);
      {
        std::vector<uint8_t> r{0x04};
        r.insert(r.end(), m.mrand.begin(), m.mrand.end());
        smp_send(r);
      }
      m.state = Smp::WaitRandom;
      smp_restart_timer();
      return;
    case 0x04: {  // Pairing Random
      if (m.state != Smp::WaitRandom || b.size() < 17) return;
      Key16 srand;
      std::memcpy(srand.data(), b.data() + 1, 16);
      if (smp_c1(m.tk, srand, m.preq, m.pres) != m.sconfirm) {
        smp_send({0x05, 0x04});
        return smp_fail(BLE_GAP_SEC_STATUS_CONFIRM_VALUE);
      }
      m.stk = smp_s1(m.tk, srand, m.mrand);
      m.state = Smp::WaitEnc;
      uint8_t zero[8] = {};
      ll_enc_req(m.stk, 0, zero);
      smp_restart_timer();
      return;
    }
    case 0x05:
      if (m.state == Smp::Idle) return;
      return smp_fail(static_cast<uint8_t>(0x80 | (b.size() > 1 ? b[1] : 0x08)));
    case 0x06:
      if (m.state == Smp::WaitKeys && b.size() >= 17) std::memcpy(m.received.ltk.data(), b.data() + 1, 16);
      return;
    case 0x07:
      if (m.state == Smp::WaitKeys && b.size() >= 11) {
        m.received.ediv = u16(b, 1);
        std::memcpy(m.received.rand, b.data() + 3, 8);
        m.got |= 1;
      }
      break;
    case 0x08:
      return;
    case 0x09:
      if (m.state == Smp::WaitKeys) m.got |= 2;
      break;
    case 0x0B: {  // Security Request
      if (!usable() || c.encrypted || c.enc_pending || m.state != Smp::Idle) return;
      if (c.keys.valid) {
        c.enc_stored = true;
        ll_enc_req(c.keys.ltk, c.keys.ediv, c.keys.rand);
      } else {
        emit("sec", std::string("request bond=") + ((b.size() > 1 && (b[1] & 3) == 1) ? "1" : "0") +
                        " mitm=" + ((b.size() > 1 && (b[1] & 4)) ? "1" : "0"));
      }
      return;
    }
    default:
      return;
  }
  if (m.state == Smp::WaitKeys && (m.got & m.kd_dev) == m.kd_dev) pairing_complete();
}

void control_in(const std::vector<uint8_t>& b) {
  if (b.empty()) return;
  auto pick = [](uint8_t mask) { return static_cast<uint8_t>(mask & BLE_GAP_PHY_2MBPS ? BLE_GAP_PHY_2MBPS : BLE_GAP_PHY_1MBPS); };
  switch (b[0]) {
    case 0x05:  // LL_START_ENC_REQ
      air::central_send(Pdu{Pdu::Control, {0x06}});
      return;
    case 0x06:  // LL_START_ENC_RSP: the link is encrypted
      c.encrypted = true;
      c.enc_pending = false;
      if (c.smp.state == Smp::WaitEnc) {
        if (c.smp.kd_dev == 0) {
          pairing_complete();
        } else {
          c.smp.state = Smp::WaitKeys;
          smp_restart_timer();
        }
      } else if (c.enc_stored) {
        c.enc_stored = false;
        emit("sec", "encrypted");
      }
      return;
    case 0x0D:
    case 0x11:  // LL_REJECT_IND / LL_REJECT_EXT_IND
      if (c.enc_pending) {
        c.enc_pending = false;
        c.enc_stored = false;
        c.sec_fail = b.back();
        emit("sec", "failed status=" + sd::hex8(b.back()));
      }
      return;
    case 0x14: {  // LL_LENGTH_REQ
      std::vector<uint8_t> r{0x15};
      for (uint16_t v : {uint16_t{251}, uint16_t{(251 + 14) * 8}, uint16_t{251}, uint16_t{(251 + 14) * 8}}) put16(r, v);
      air::central_send(Pdu{Pdu::Control, r});
      return;
    }
    case 0x16:  // LL_PHY_REQ from the device
      if (b.size() >= 3) air::central_phy_update(pick(b[2]), pick(b[1]));
      return;
    case 0x17:  // LL_PHY_RSP to the central's request
      if (b.size() >= 3) air::central_phy_update(pick(b[2]), pick(b[1]));
      return;
    default:
      return;
  }
}

void signal_in(const std::vector<uint8_t>& b) {
  if (b.size() < 12 || b[0] != 0x12) return;
  uint8_t id = b[1];
  uint16_t min = u16(b, 4);
  uint16_t max = u16(b, 6);
  uint16_t lat = u16(b, 8);
  uint16_t to = u16(b, 10);
  emit("ble", "params-requested min=" + sd::format_ms(min * 1.25) + " max=" + sd::format_ms(max * 1.25) +
                  " latency=" + std::to_string(lat) + " timeout=" + sd::format_ms(to * 10.0));
  if (c.answer == ParamsAnswer::Ignore) return;
  // Parameters a link may not have are rejected (Bluetooth Core standard, Vol 3 Part A 4.20).
  bool valid = min >= 6 && min <= max && max <= 3200 && lat <= 499 && to >= 10 && to <= 3200 &&
               conn_params_valid(max * 1.25, lat, to * 10.0);
  air::central_send(l2cap_pdu(kCidSignal, {0x13, id, 2, 0, static_cast<uint8_t>(valid ? 0 : 1), 0}));
  if (!valid) return;
  if (c.answer == ParamsAnswer::Refuse) {
    // Keeps its own parameters: an update to the same values.
    air::central_connection_update(static_cast<uint16_t>(std::lround(air::interval_ms() / 1.25)),
                                   c.opts.latency, static_cast<uint16_t>(std::lround(c.opts.timeout_ms / 10)));
  } else {
    air::central_connection_update(min, lat, to);
  }
}

void attempt_connect();

void try_connect() {
  if (!c.want_connect || c.connect_set || c.connected) return;
  vtime_t t = air::next_adv_event(kernel().now());
  if (t == kForever) return;
  c.connect_ev = kernel().at(t, attempt_connect);
  c.connect_set = true;
}

void attempt_connect() {
  c.connect_set = false;
  if (!c.want_connect || c.connected) return;
  air::ConnectRequest req;
  req.central_addr = c.air_addr;
  req.interval = static_cast<uint16_t>(std::lround(c.opts.interval_ms / 1.25));
  req.latency = c.opts.latency;
  req.timeout = static_cast<uint16_t>(std::lround(c.opts.timeout_ms / 10));
  req.hvn_depth = c.opts.queue;
  if (air::connect(req)) return;
  // Not taken at this event (advertising not connectable, or stopped): the next one.
  vtime_t t = air::next_adv_event(kernel().now() + 1);
  if (t == kForever) return;
  c.connect_ev = kernel().at(t, attempt_connect);
  c.connect_set = true;
}

std::string uuid_text(const uint8_t* le) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", le[15], le[14],
                le[13], le[12], le[11], le[10], le[9], le[8], le[7], le[6], le[5], le[4], le[3], le[2], le[1], le[0]);
  return buf;
}

void parse_ad(const std::vector<uint8_t>& d, AdvReport& r) {
  for (size_t i = 0; i + 1 < d.size();) {
    size_t len = d[i];
    if (len == 0 || i + 1 + len > d.size()) break;
    uint8_t type = d[i + 1];
    const uint8_t* v = d.data() + i + 2;
    size_t n = len - 1;
    if (type == BLE_GAP_AD_TYPE_COMPLETE_LOCAL_NAME) r.name.assign(reinterpret_cast<const char*>(v), n);
    if (type == BLE_GAP_AD_TYPE_128BIT_SERVICE_UUID_COMPLETE || type == BLE_GAP_AD_TYPE_128BIT_SERVICE_UUID_MORE_AVAILABLE) {
      for (size_t k = 0; k + 16 <= n; k += 16) r.uuids128.push_back(uuid_text(v + k));
    }
    i += 1 + len;
  }
}

HookRegistrar registrar([] { c = State{}; }, nullptr, nullptr);

}  // namespace

// ---------------------------------------------------------------- the port the air uses

namespace central_port {

ble_gap_addr_t address() { return c.air_addr; }

void adv_started() { try_connect(); }

void established(const air::ConnectRequest& req, uint16_t handle) {
  (void)req;
  (void)handle;
  c.want_connect = false;
  cancel(c.connect_ev);
  c.connect_set = false;
  c.connected = true;
  c.alive = true;
  c.mtu = BLE_GATT_ATT_MTU_DEFAULT;
  c.own_mtu = c.opts.mtu;
  c.mtu_exchanged = false;
  c.att_q.clear();
  c.att_busy = false;
  c.att_dead = false;
  c.long_active = false;
  c.encrypted = false;
  c.enc_pending = false;
  c.enc_stored = false;
  c.smp = Smp{};
  c.paired = false;
  c.rx = c.tx = c.cccd = 0;
  c.rx_props = c.tx_props = 0;
  start_discovery();
}

void rx(const Pdu& p) {
  if (!c.connected || !c.alive) return;
  if (p.kind == Pdu::Control) return control_in(p.bytes);
  uint16_t cid;
  std::vector<uint8_t> payload;
  if (!l2cap_parse(p, cid, payload)) return;
  if (cid == kCidAtt) att_in(payload);
  if (cid == kCidSmp) smp_in(payload);
  if (cid == kCidSignal) signal_in(payload);
}

void lost(uint8_t reason) {
  c.connected = false;
  c.alive = false;
  c.last_reason = reason;
  c.encrypted = false;
  c.enc_pending = false;
  cancel(c.att_ev);
  cancel(c.smp.timer);
  cancel(c.smp.typing);
  c.smp = Smp{};
  c.att_q.clear();
  c.att_busy = false;
  c.long_active = false;
  c.gatt = Discovery{};
  // Actions given after a `connect` that followed `vanish` wait for the new link; the others
  // waited for this one.
  if (!c.want_connect) drop_deferred();
}

}  // namespace central_port

bool conn_params_valid(double interval_ms, uint16_t latency, double timeout_ms) {
  return timeout_ms > (1.0 + latency) * interval_ms * 2;
}

// ---------------------------------------------------------------- actions

namespace {

std::string pair_words(const PairOptions& o) {
  std::string io = o.io == BLE_GAP_IO_CAPS_DISPLAY_ONLY       ? "display"
                   : o.io == BLE_GAP_IO_CAPS_DISPLAY_YESNO    ? "display-yesno"
                   : o.io == BLE_GAP_IO_CAPS_KEYBOARD_ONLY    ? "keyboard"
                   : o.io == BLE_GAP_IO_CAPS_KEYBOARD_DISPLAY ? "keyboard-display"
                                                              : "none";
  std::string w = "pair io=" + io;
  if (o.mitm) w += " mitm";
  if (o.bond) w += " bond";
  if (o.lesc) w += " lesc";
  if (o.passkey == PairOptions::Passkey::Wrong) w += " passkey=wrong";
  if (o.passkey == PairOptions::Passkey::Never) w += " passkey=never";
  return w;
}

// Both end the link, or the connection being made; the actions waiting for it are not done.
// Without either (also once the central has vanished from its link) there is nothing to end.
bool end_link(const char* action) {
  if (!usable() && !c.want_connect) {
    not_done(action, "no-link");
    return false;
  }
  world_did(action);
  c.want_connect = false;
  cancel(c.connect_ev);
  c.connect_set = false;
  drop_deferred();
  return usable();
}

}  // namespace

void Central::connect(const ConnectOptions& o) {
  if (usable()) return not_done("connect", "connected");
  if (!conn_params_valid(o.interval_ms, o.latency, o.timeout_ms)) return not_done("connect", "invalid");
  world_did("connect interval=" + sd::format_ms(o.interval_ms) + " mtu=" + std::to_string(o.mtu) +
            " latency=" + std::to_string(o.latency) + " timeout=" + sd::format_ms(o.timeout_ms) +
            (o.queue > 0 ? " queue=" + std::to_string(o.queue) : ""));
  if (!c.want_connect) c.air_addr = c.privacy ? new_rpa() : c.addr;
  c.opts = o;
  c.want_connect = true;
  try_connect();
}

void Central::notify(bool on) {
  const char* what = on ? "notify-on" : "notify-off";
  if (!ready_or_defer(what, [this, on] { notify(on); }) || !att_usable(what)) return;
  if (!c.tx || !c.cccd) return not_done(what, "not-found");
  if (!(c.tx_props & kPropNotify)) return not_done(what, "properties");
  world_did(on ? "notify on" : "notify off");
  std::vector<uint8_t> b{0x12};
  put16(b, c.cccd);
  put16(b, on ? 1 : 0);
  request(b, AttKind::Cccd);
}

void Central::write(const std::string& bytes, WriteKind kind) {
  const char* what = kind == WriteKind::Command ? "write-cmd" : "write";
  if (!ready_or_defer(what, [this, bytes, kind] { write(bytes, kind); })) return;
  if (kind != WriteKind::Command && !att_usable(what)) return;
  if (!c.rx) return not_done(what, "not-found");
  if (!(c.rx_props & (kind == WriteKind::Command ? kPropWriteNoRsp : kPropWrite))) return not_done(what, "properties");
  size_t room = c.mtu - 3u;
  if (kind == WriteKind::Command) {
    // A client refuses a command longer than the link carries; it never cuts one short.
    if (bytes.size() > room) {
      return not_done(what, "too-long length=" + std::to_string(bytes.size()) + " max=" + std::to_string(room));
    }
    world_did("write-cmd " + quote(bytes));
    std::vector<uint8_t> b{0x52};
    put16(b, c.rx);
    b.insert(b.end(), bytes.begin(), bytes.end());
    air::central_send(l2cap_pdu(kCidAtt, b));
    return;
  }
  world_did("write " + quote(bytes));
  if (bytes.size() <= room || kind == WriteKind::Request) {
    std::vector<uint8_t> b{0x12};
    put16(b, c.rx);
    b.insert(b.end(), bytes.begin(), bytes.end());
    request(b, AttKind::Rx);
    return;
  }
  // A queued write: parts of MTU - 5 bytes, then the execution.
  c.long_data.assign(bytes.begin(), bytes.end());
  c.long_off = 0;
  c.long_seg = c.mtu - 5u;
  c.long_active = true;
  size_t n = std::min(c.long_seg, c.long_data.size());
  std::vector<uint8_t> b{0x16};
  put16(b, c.rx);
  put16(b, 0);
  b.insert(b.end(), c.long_data.begin(), c.long_data.begin() + static_cast<long>(n));
  c.long_off = n;
  request(b, AttKind::Rx);
}

void Central::write_oversized(const std::string& bytes) { write(bytes, WriteKind::Request); }

void Central::write_handle(uint16_t handle, const std::string& bytes) {
  if (!usable()) return;
  std::vector<uint8_t> b{0x12};
  put16(b, handle);
  b.insert(b.end(), bytes.begin(), bytes.end());
  request(b, AttKind::Other);
}

void Central::mtu(uint16_t n) {
  if (!ready_or_defer("mtu", [this, n] { mtu(n); }) || !att_usable("mtu")) return;
  if (c.mtu_exchanged) return not_done("mtu", "exchanged");
  world_did("mtu " + std::to_string(n));
  mtu_regardless(n);
}

void Central::mtu_regardless(uint16_t n) {
  if (!usable()) return;
  c.mtu_exchanged = true;
  c.own_mtu = n;
  std::vector<uint8_t> b{0x02};
  put16(b, n);
  request(b, AttKind::Other);
}

void Central::phy() {
  if (!ready_or_defer("phy", [this] { phy(); })) return;
  world_did("phy");
  air::central_send(Pdu{Pdu::Control, {0x16, BLE_GAP_PHY_1MBPS | BLE_GAP_PHY_2MBPS, BLE_GAP_PHY_1MBPS | BLE_GAP_PHY_2MBPS}});
}

void Central::params(double interval_ms, uint16_t latency, double timeout_ms) {
  if (!usable()) return not_done("params", "no-link");
  if (!conn_params_valid(interval_ms, latency, timeout_ms)) return not_done("params", "invalid");
  world_did("params interval=" + sd::format_ms(interval_ms) + " latency=" + std::to_string(latency) +
            " timeout=" + sd::format_ms(timeout_ms));
  c.opts.interval_ms = interval_ms;
  c.opts.latency = latency;
  c.opts.timeout_ms = timeout_ms;
  air::central_connection_update(static_cast<uint16_t>(std::lround(interval_ms / 1.25)), latency,
                                 static_cast<uint16_t>(std::lround(timeout_ms / 10)));
}

void Central::refuse_params(bool refuse) { answer_params(refuse ? ParamsAnswer::Refuse : ParamsAnswer::Accept); }

void Central::answer_params(ParamsAnswer a) {
  world_did(a == ParamsAnswer::Refuse ? "refuse-params" : a == ParamsAnswer::Ignore ? "ignore-params" : "accept-params");
  c.answer = a;
}

void Central::pair(const PairOptions& o) {
  if (!ready_or_defer("pair", [this, o] { pair(o); })) return;
  if (c.smp.state != Smp::Idle) return not_done("pair", "pairing-under-way");
  world_did(pair_words(o));
  c.smp = Smp{};
  c.smp.opts = o;
  c.paired = false;
  uint8_t authreq = static_cast<uint8_t>((o.bond ? 1 : 0) | (o.mitm ? 4 : 0) | (o.lesc ? 8 : 0));
  uint8_t kd = o.bond ? 0x03 : 0x00;
  uint8_t preq[7] = {0x01, o.io, 0, authreq, o.max_key_size, kd, kd};
  std::memcpy(c.smp.preq, preq, 7);
  c.smp.state = Smp::WaitRsp;
  smp_send(std::vector<uint8_t>(preq, preq + 7));
  smp_restart_timer();
}

void Central::encrypt() {
  if (!ready_or_defer("encrypt", [this] { encrypt(); })) return;
  if (!c.keys.valid) return not_done("encrypt", "no-keys");
  if (c.enc_pending || c.encrypted) return not_done("encrypt", c.encrypted ? "encrypted" : "encrypting");
  world_did("encrypt");
  c.enc_stored = true;
  ll_enc_req(c.keys.ltk, c.keys.ediv, c.keys.rand);
}

void Central::forget() {
  world_did("forget");
  c.keys = Keys{};
}

void Central::disconnect() {
  if (!end_link("disconnect")) return;
  air::central_send(Pdu{Pdu::Control, {0x02, BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION}});
  // The link is being ended: to the central's actions from now on, as after `vanish`, there is
  // none, and what still arrives on it before the device has the request is no longer read.
  c.alive = false;
}

void Central::vanish() {
  if (!end_link("vanish")) return;
  c.alive = false;
  air::central_vanish();
}

void Central::gatt_timeout(bool client) {
  if (!usable()) return not_done("gatt-timeout", "no-link");
  world_did(client ? "gatt-timeout client" : "gatt-timeout server");
  air::gatt_timeout(client);
}

void Central::privacy(bool on) {
  world_did(on ? "privacy on" : "privacy off");
  c.privacy = on;
}

void Central::new_identity() {
  world_did("new-central");
  c.keys = Keys{};
  uint64_t r = kernel().rng()();
  for (int i = 0; i < 6; ++i) c.addr.addr[i] = static_cast<uint8_t>(r >> (8 * i));
  c.addr.addr[5] |= 0xC0;  // a static random address
}

bool Central::connected() const { return c.connected; }
bool Central::discovered() const { return c.connected && c.gatt.phase == Discovery::Done; }
bool Central::encrypted() const { return c.connected && c.encrypted; }
bool Central::has_keys() const { return c.keys.valid; }
uint16_t Central::att_mtu() const { return c.mtu; }
double Central::interval_ms() const { return c.connected ? air::interval_ms() : 0; }
const std::vector<std::string>& Central::notifications() const { return c.notes; }
int Central::writes_done() const { return c.writes_ok; }
int Central::writes_refused() const { return c.refused; }
uint8_t Central::last_write_error() const { return c.last_err; }
int Central::disconnect_reason() const { return c.last_reason; }
int Central::sec_failure() const { return c.sec_fail; }
bool Central::paired() const { return c.paired; }
std::optional<uint32_t> Central::passkey_shown() const {
  const sd::Smp& m = sd::stack().link.smp;
  if (m.method == sd::Smp::PasskeyDisplay && m.state != sd::Smp::Idle) return m.passkey;
  return c.passkey;
}
ble_gap_addr_t Central::address() const { return c.addr; }
ble_gap_addr_t Central::air_address() const { return c.air_addr; }
std::array<uint8_t, 16> Central::irk() const { return identity_irk(); }
uint16_t Central::rx_handle() const { return c.rx; }
uint16_t Central::tx_cccd_handle() const { return c.cccd; }

Central& central() {
  static Central instance;
  return instance;
}

std::optional<AdvReport> Scanner::scan(bool active) {
  air::AdvView v = air::advertising();
  if (!v.running) return std::nullopt;
  AdvReport r;
  r.connectable = v.connectable;
  r.adv_data = v.data;
  parse_ad(r.adv_data, r);
  if (active && v.scannable) {
    r.scan_rsp = v.scan_rsp;
    parse_ad(r.scan_rsp, r);
  }
  air::pcap_scan(active);
  return r;
}

Scanner& scanner() {
  static Scanner instance;
  return instance;
}

std::vector<StoredBond> bonds_in_flash() {
  std::vector<StoredBond> out;
  for (const pm_storage::Record& r : pm_storage::read_flash()) {
    if (r.file < 0xC000 || r.key != 7 || r.data.size() < 7) continue;
    StoredBond b{static_cast<uint16_t>(r.file - 0xC000), {}};
    b.addr.addr_type = r.data[0] & 0x7F;
    b.addr.addr_id_peer = r.data[0] >> 7;
    std::memcpy(b.addr.addr, r.data.data() + 1, 6);
    out.push_back(b);
  }
  return out;
}

}  // namespace sim
