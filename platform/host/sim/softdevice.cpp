// The simulated SoftDevice's core: its state, the event queue, advertising on air, and the link
// layer of the one connection, shared with the world's central.
#include "sim/softdevice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "sim/hooks.h"
#include "sim/pcap.h"
#include "sim/trace.h"

namespace sim {

Pdu l2cap_pdu(uint16_t cid, const std::vector<uint8_t>& payload) {
  Pdu p{Pdu::L2cap, {}};
  p.bytes.reserve(payload.size() + 4);
  p.bytes.push_back(static_cast<uint8_t>(payload.size()));
  p.bytes.push_back(static_cast<uint8_t>(payload.size() >> 8));
  p.bytes.push_back(static_cast<uint8_t>(cid));
  p.bytes.push_back(static_cast<uint8_t>(cid >> 8));
  p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
  return p;
}

bool l2cap_parse(const Pdu& p, uint16_t& cid, std::vector<uint8_t>& payload) {
  if (p.kind != Pdu::L2cap || p.bytes.size() < 4) return false;
  size_t len = p.bytes[0] | (p.bytes[1] << 8);
  cid = static_cast<uint16_t>(p.bytes[2] | (p.bytes[3] << 8));
  if (len != p.bytes.size() - 4) return false;
  payload.assign(p.bytes.begin() + 4, p.bytes.end());
  return true;
}

namespace sd {

namespace {

Stack g_stack;
// Kernel events whose closures use the stack's state: cancelled when the CPU stops.
std::set<Kernel::EventId> g_owned;

}  // namespace

Stack& stack() { return g_stack; }

Event::Event(uint16_t id, size_t extra) : buf_((sizeof(ble_evt_t) + extra + 7) / 8, 0) {
  evt()->header.evt_id = id;
  evt()->header.evt_len = static_cast<uint16_t>(sizeof(ble_evt_t) + extra - sizeof(ble_evt_hdr_t));
}

Kernel::EventId owned_after(vtime_t d, std::function<void()> fn) {
  auto holder = std::make_shared<Kernel::EventId>(0);
  Kernel::EventId id = kernel().after(d, [holder, fn = std::move(fn)] {
    g_owned.erase(*holder);
    fn();
  });
  *holder = id;
  g_owned.insert(id);
  return id;
}

void owned_cancel(Kernel::EventId& id) {
  if (id && g_owned.count(id)) {
    kernel().cancel(id);
    g_owned.erase(id);
  }
  id = 0;
}

uint32_t ram_needed(const Config& c) {
  // A model of the stack's RAM use, fitted so that the images' configuration needs exactly the
  // start they are linked at (0x20002AD8).
  uint32_t per_link = 0x300 + 4u * c.att_mtu + 0x40u * c.event_length + 8u * c.hvn_queue;
  uint32_t bytes = 0x1CA4 + c.total_links * per_link + 16u * c.vs_uuid_count + c.attr_tab_size +
                   0x40u * c.periph_links + 0x80u * c.central_links + (c.service_changed ? 0x10 : 0);
  bytes = (bytes + 7) & ~7u;
  return 0x20000000u + bytes;
}

void raise(Event e) {
  if (!g_stack.enabled) return;
  g_stack.events.push_back(std::move(e));
  kernel().irq_pend(IRQ_SWI2);
  kernel().touch();
}

bool pop_event(Event& out) {
  if (g_stack.events.empty()) return false;
  out = std::move(g_stack.events.front());
  g_stack.events.pop_front();
  return true;
}

void raise_soc(uint32_t evt) {
  if (!g_stack.enabled) return;
  g_stack.soc_events.push_back(evt);
  kernel().irq_pend(IRQ_SWI2);
  kernel().touch();
}

bool pop_soc_event(uint32_t& out) {
  if (g_stack.soc_events.empty()) return false;
  out = g_stack.soc_events.front();
  g_stack.soc_events.pop_front();
  return true;
}

std::string format_ms(double ms) {
  char buf[32];
  if (std::fabs(ms - std::round(ms)) < 1e-9) {
    std::snprintf(buf, sizeof buf, "%.0fms", ms);
  } else {
    std::snprintf(buf, sizeof buf, "%.3f", ms);
    std::string s(buf);
    while (!s.empty() && s.back() == '0') s.pop_back();
    return s + "ms";
  }
  return buf;
}

std::string hex8(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

}  // namespace sd

// ---------------------------------------------------------------- the air

namespace air {

namespace {

// The advertiser starts after a random 3 to 13 ms (the advertiser timing of the S132
// SoftDevice's documentation): 3 ms and a draw of the same 0 to 10 ms as every later event's delay.
constexpr vtime_t kAdvStartDelay = 3 * kMs;
constexpr vtime_t kConnectDelay = 500 * kUs;     // CONNECT_IND after the ADV_IND, and its handling
constexpr vtime_t kFirstAnchor = 2500 * kUs;     // first connection event after the ADV_IND
constexpr uint32_t kAdvAccessAddress = 0x8E89BED6u;
constexpr int kInstantOffset = 6;                // connection events until an update's instant
constexpr vtime_t kLlResponseTimeout = 40 * kSec;

struct Instant {
  bool pending = false;
  uint16_t counter = 0;
  Kernel::EventId ev = 0;
};

struct Link {
  bool open = false;
  bool opened = false;            // a link has been made (open now or ended at closed_at)
  vtime_t closed_at = kForever;
  bool periph_alive = false;
  bool central_alive = false;
  vtime_t anchor = 0;
  uint64_t anchor_counter = 0;
  uint16_t interval = 24;
  uint16_t latency = 0;
  uint16_t timeout = 400;
  std::deque<Pdu> c2p;
  std::deque<Pdu> p2c;
  Kernel::EventId ev = 0;
  bool ev_set = false;
  Kernel::EventId sup = 0;
  bool sup_set = false;
  uint32_t aa = 0;
  uint32_t crc_init = 0;
  uint8_t data_length = 27;
  Instant update;
  Instant phy;
  ble_gap_addr_t central_addr{};
  Kernel::EventId param_ev = 0;
  Kernel::EventId phy_ev = 0;
  // Each side encrypts from its LL_START_ENC_RSP on (what the capture flags as decrypted).
  bool c2p_encrypted = false;
  bool p2c_encrypted = false;
  // The capture shows the connection events that carry something. Their PDUs (fragments) wait
  // here until the event ends, and go out in the order of the air: central, peripheral, central,
  // ..., with the empty PDU the side that has nothing more answers with.
  struct Captured {
    AirPacket radio;
    std::vector<uint8_t> pdu;
  };
  std::vector<Captured> captured_c2p;
  std::vector<Captured> captured_p2c;
  // The sequence number each side gives its next PDU in the capture. The events without data
  // are left out, so the capture numbers the PDUs it shows, each acknowledging the other side's
  // last one.
  uint8_t c2p_sn = 0;
  uint8_t p2c_sn = 0;
};

Link g_link;
uint64_t g_conn_events = 0;

// Advertising PDUs already in the capture, up to this time.
vtime_t g_adv_captured = 0;

vtime_t interval_time(uint16_t units) { return static_cast<vtime_t>(units) * 1250 * kUs; }

vtime_t event_time_after(vtime_t t) {
  Link& l = g_link;
  if (t < l.anchor) return l.anchor;
  vtime_t T = interval_time(l.interval);
  vtime_t k = (t - l.anchor) / T + 1;
  return l.anchor + k * T;
}

vtime_t last_event_at_or_before(vtime_t t) {
  Link& l = g_link;
  if (t < l.anchor) return t;
  vtime_t T = interval_time(l.interval);
  return l.anchor + ((t - l.anchor) / T) * T;
}

// The number of the connection event at t, counted from the first.
uint64_t event_number_at(vtime_t t) {
  Link& l = g_link;
  if (t < l.anchor) return l.anchor_counter;
  return l.anchor_counter + (t - l.anchor) / interval_time(l.interval);
}

uint16_t counter_at(vtime_t t) { return static_cast<uint16_t>(event_number_at(t)); }

void conn_event();

void schedule() {
  Link& l = g_link;
  if (!l.open || l.ev_set || !l.periph_alive || !l.central_alive) return;
  if (l.c2p.empty() && l.p2c.empty()) return;
  vtime_t t = event_time_after(kernel().now());
  l.ev = kernel().at(t, conn_event);
  l.ev_set = true;
}

std::vector<uint8_t> addr_bytes(const ble_gap_addr_t& a) { return std::vector<uint8_t>(a.addr, a.addr + 6); }

// ---- capture ----

void capture_adv_pdu(vtime_t t, uint8_t type, bool chsel, bool txadd, bool rxadd, const std::vector<uint8_t>& payload) {
  if (!pcap_is_open()) return;
  std::vector<uint8_t> pdu;
  pdu.push_back(static_cast<uint8_t>((type & 0x0F) | (chsel ? 0x20 : 0) | (txadd ? 0x40 : 0) | (rxadd ? 0x80 : 0)));
  pdu.push_back(static_cast<uint8_t>(payload.size()));
  pdu.insert(pdu.end(), payload.begin(), payload.end());
  // The capture shows an advertising event by its PDU on the first advertising channel.
  pcap_write(t, AirPacket{}, kAdvAccessAddress, pdu, 0x555555);
}

// One data channel PDU: header (LLID, length) and payload.
std::vector<uint8_t> data_pdu(uint8_t llid, const uint8_t* payload, size_t n) {
  std::vector<uint8_t> pdu(2 + n);
  pdu[0] = llid;
  pdu[1] = static_cast<uint8_t>(n);
  if (n) std::memcpy(pdu.data() + 2, payload, n);
  return pdu;
}

uint8_t capture_phy(uint8_t phy) { return phy == BLE_GAP_PHY_2MBPS ? 1 : phy == BLE_GAP_PHY_CODED ? 2 : 0; }

// A PDU (in fragments of the link's data length) that one side sends in the event at t.
void capture_data(vtime_t t, const Pdu& p, bool from_central) {
  if (!pcap_is_open()) return;
  Link& l = g_link;
  bool& encrypted = from_central ? l.c2p_encrypted : l.p2c_encrypted;
  if (p.kind == Pdu::Control && !p.bytes.empty() && p.bytes[0] == 0x06) encrypted = true;  // LL_START_ENC_RSP
  const sd::Link& sl = sd::stack().link;
  AirPacket radio;
  // Channel selection algorithm #1 over all 37 data channels with hop increment 5.
  radio.channel = static_cast<uint8_t>((5 * ((event_number_at(t) + 1) % 37)) % 37);
  radio.dir = from_central ? AirDir::CentralToPeripheral : AirDir::PeripheralToCentral;
  radio.decrypted = encrypted;
  radio.phy = capture_phy(from_central ? sl.rx_phy : sl.tx_phy);
  auto& out = from_central ? l.captured_c2p : l.captured_p2c;
  if (p.kind == Pdu::Control) {
    out.push_back(Link::Captured{radio, data_pdu(0x03, p.bytes.data(), p.bytes.size())});
    return;
  }
  size_t frag = l.data_length;
  size_t off = 0;
  do {
    size_t n = std::min(frag, p.bytes.size() - off);
    out.push_back(Link::Captured{radio, data_pdu(off == 0 ? 0x02 : 0x01, p.bytes.data() + off, n)});
    off += n;
  } while (off < p.bytes.size());
}

// Writes the event at t: each PDU after the one before it and the 150 us between packets.
void capture_event(vtime_t t) {
  Link& l = g_link;
  if (l.captured_c2p.empty() && l.captured_p2c.empty()) return;
  size_t n = std::max(l.captured_c2p.size(), l.captured_p2c.size());
  for (size_t i = 0; i < n; ++i) {
    for (bool from_central : {true, false}) {
      auto& list = from_central ? l.captured_c2p : l.captured_p2c;
      Link::Captured c;
      if (i < list.size()) {
        c = std::move(list[i]);
      } else {
        c.radio = (from_central ? l.captured_p2c : l.captured_c2p)[i].radio;
        c.radio.dir = from_central ? AirDir::CentralToPeripheral : AirDir::PeripheralToCentral;
        c.radio.decrypted = from_central ? l.c2p_encrypted : l.p2c_encrypted;
        c.pdu = data_pdu(0x01, nullptr, 0);  // empty PDU
      }
      uint8_t& sn = from_central ? l.c2p_sn : l.p2c_sn;
      uint8_t nesn = from_central ? l.p2c_sn : l.c2p_sn;
      c.pdu[0] = static_cast<uint8_t>(c.pdu[0] | (nesn << 2) | (sn << 3));
      sn ^= 1;
      pcap_write(t, c.radio, l.aa, c.pdu, l.crc_init);
      // preamble, access address, PDU and CRC, at 1 or 2 Mbit/s
      vtime_t bits = static_cast<vtime_t>(8 * (1 + 4 + c.pdu.size() + 3));
      t += (c.radio.phy == 1 ? bits / 2 : bits) * kUs + 150 * kUs;
    }
  }
  l.captured_c2p.clear();
  l.captured_p2c.clear();
}

// ---- ends of the link ----

// `by`: who ended the link, as the trace says it: the central or the device (by its
// LL_TERMINATE_IND, or the device's link layer on a MIC failure), or neither (a time-out).
void close_link(const char* by, uint8_t central_reason, bool periph_event, uint8_t periph_reason);

void supervision_timeout() {
  g_link.sup_set = false;
  if (!g_link.open) return;
  close_link("timeout", BLE_HCI_CONNECTION_TIMEOUT, g_link.periph_alive, BLE_HCI_CONNECTION_TIMEOUT);
}

void arm_supervision() {
  Link& l = g_link;
  if (l.sup_set) return;
  vtime_t last = last_event_at_or_before(kernel().now());
  vtime_t t = last + static_cast<vtime_t>(l.timeout) * 10 * kMs;
  l.sup = kernel().at(t, supervision_timeout);
  l.sup_set = true;
}

}  // namespace

// The device's side of a link that has ended.
void periph_link_closed(uint8_t reason);

namespace {

void close_link(const char* by, uint8_t central_reason, bool periph_event, uint8_t periph_reason) {
  Link& l = g_link;
  if (!l.open) return;
  l.open = false;
  l.closed_at = kernel().now();
  if (l.ev_set) kernel().cancel(l.ev);
  if (l.sup_set) kernel().cancel(l.sup);
  if (l.update.pending) kernel().cancel(l.update.ev);
  if (l.phy.pending) kernel().cancel(l.phy.ev);
  l.ev_set = l.sup_set = false;
  l.update.pending = l.phy.pending = false;
  l.c2p.clear();
  l.p2c.clear();
  emit("ble", "disconnected reason=" + sd::hex8(central_reason) + " by=" + by);
  if (periph_event) periph_link_closed(periph_reason);
  central_port::lost(central_reason);
  sd::cpu_reschedule();
  kernel().touch();
}

void apply_update(uint16_t interval, uint16_t latency, uint16_t timeout) {
  Link& l = g_link;
  l.update.pending = false;
  if (!l.open) return;
  vtime_t now = kernel().now();
  l.anchor_counter = counter_at(now);
  l.anchor = now;
  l.interval = interval;
  l.latency = latency;
  l.timeout = timeout;
  if (l.ev_set) {
    kernel().cancel(l.ev);
    l.ev_set = false;
  }
  emit("ble", "params interval=" + sd::format_ms(interval * 1.25) + " latency=" + std::to_string(latency) +
                  " timeout=" + sd::format_ms(timeout * 10.0));
  sd::Stack& s = sd::stack();
  if (l.periph_alive && s.link.connected) {
    s.link.params.min_conn_interval = s.link.params.max_conn_interval = interval;
    s.link.params.slave_latency = latency;
    s.link.params.conn_sup_timeout = timeout;
    s.link.param_update_pending = false;
    sd::Event e(BLE_GAP_EVT_CONN_PARAM_UPDATE);
    e.evt()->evt.gap_evt.conn_handle = s.link.handle;
    e.evt()->evt.gap_evt.params.conn_param_update.conn_params = s.link.params;
    sd::raise(std::move(e));
  }
  if (l.sup_set) {
    kernel().cancel(l.sup);
    l.sup_set = false;
    arm_supervision();
  }
  schedule();
  sd::cpu_reschedule();
}

void apply_phy(uint8_t m_to_s, uint8_t s_to_m) {
  Link& l = g_link;
  l.phy.pending = false;
  if (!l.open) return;
  auto name = [](uint8_t p) { return p == BLE_GAP_PHY_2MBPS ? "2M" : (p == BLE_GAP_PHY_CODED ? "coded" : "1M"); };
  emit("ble", std::string("phy tx=") + name(s_to_m) + " rx=" + name(m_to_s));
  sd::Stack& s = sd::stack();
  if (l.periph_alive && s.link.connected) {
    s.link.tx_phy = s_to_m;
    s.link.rx_phy = m_to_s;
    sd::Event e(BLE_GAP_EVT_PHY_UPDATE);
    e.evt()->evt.gap_evt.conn_handle = s.link.handle;
    e.evt()->evt.gap_evt.params.phy_update.status = BLE_HCI_STATUS_CODE_SUCCESS;
    e.evt()->evt.gap_evt.params.phy_update.tx_phy = s_to_m;
    e.evt()->evt.gap_evt.params.phy_update.rx_phy = m_to_s;
    sd::raise(std::move(e));
  }
}

// A control PDU from the central.
void periph_control(const std::vector<uint8_t>& b);
// A control PDU from the device, which the link layer itself acts on when the central has it.
void central_side_control(const std::vector<uint8_t>& b) {
  if (b.empty()) return;
  Link& l = g_link;
  if (b[0] == 0x15 && b.size() >= 9) {  // LL_LENGTH_RSP
    uint16_t rx = static_cast<uint16_t>(b[1] | (b[2] << 8));
    l.data_length = static_cast<uint8_t>(std::min<uint16_t>(rx, 251));
  }
}

void conn_event() {
  Link& l = g_link;
  l.ev_set = false;
  if (!l.open || !l.periph_alive || !l.central_alive) return;
  ++g_conn_events;
  sd::cpu_link_event();
  vtime_t now = kernel().now();
  pcap_catch_up(now);
  // The central transmits first in each event.
  while (l.open && !l.c2p.empty()) {
    Pdu p = std::move(l.c2p.front());
    l.c2p.pop_front();
    capture_data(now, p, true);
    if (p.kind == Pdu::Control) {
      periph_control(p.bytes);
    } else {
      uint16_t cid;
      std::vector<uint8_t> payload;
      if (!l2cap_parse(p, cid, payload)) continue;
      if (cid == kCidAtt) {
        sd::att_rx(payload);
      } else if (cid == kCidSmp) {
        sd::smp_rx(payload);
      } else if (cid == kCidSignal) {
        // The central's answer to a connection parameter update request.
        if (payload.size() >= 6 && payload[0] == 0x13) {
          uint16_t result = static_cast<uint16_t>(payload[4] | (payload[5] << 8));
          sd::Stack& s = sd::stack();
          if (result != 0 && s.link.connected) {
            // Refused: the stack reports the parameters in force.
            s.link.param_update_pending = false;
            sd::Event e(BLE_GAP_EVT_CONN_PARAM_UPDATE);
            e.evt()->evt.gap_evt.conn_handle = s.link.handle;
            e.evt()->evt.gap_evt.params.conn_param_update.conn_params = s.link.params;
            sd::raise(std::move(e));
          }
        }
      }
    }
  }
  int notifications = 0;
  while (l.open && !l.p2c.empty()) {
    Pdu p = std::move(l.p2c.front());
    l.p2c.pop_front();
    capture_data(now, p, false);
    if (p.kind == Pdu::L2cap && p.bytes.size() >= 5 && p.bytes[2] == kCidAtt && p.bytes[3] == 0 && p.bytes[4] == 0x1B) {
      ++notifications;
    }
    bool terminate = p.kind == Pdu::Control && !p.bytes.empty() && p.bytes[0] == 0x02;
    if (p.kind == Pdu::Control) central_side_control(p.bytes);
    central_port::rx(p);
    if (terminate && l.open) {
      uint8_t reason = p.bytes.size() > 1 ? p.bytes[1] : BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION;
      close_link("device", reason, true, BLE_HCI_LOCAL_HOST_TERMINATED_CONNECTION);
    }
  }
  capture_event(now);
  sd::Stack& s = sd::stack();
  if (notifications > 0 && s.link.connected) {
    s.link.hvn_queued -= notifications;
    if (s.link.hvn_queued < 0) s.link.hvn_queued = 0;
    sd::Event e(BLE_GATTS_EVT_HVN_TX_COMPLETE);
    e.evt()->evt.gatts_evt.conn_handle = s.link.handle;
    e.evt()->evt.gatts_evt.params.hvn_tx_complete.count = static_cast<uint8_t>(notifications);
    sd::raise(std::move(e));
  }
  kernel().touch();
  schedule();
}

void periph_control(const std::vector<uint8_t>& b) {
  if (b.empty()) return;
  Link& l = g_link;
  sd::Stack& s = sd::stack();
  switch (b[0]) {
    case 0x00: {  // LL_CONNECTION_UPDATE_IND
      if (b.size() < 12) return;
      uint16_t interval = static_cast<uint16_t>(b[4] | (b[5] << 8));
      uint16_t latency = static_cast<uint16_t>(b[6] | (b[7] << 8));
      uint16_t timeout = static_cast<uint16_t>(b[8] | (b[9] << 8));
      uint16_t instant = static_cast<uint16_t>(b[10] | (b[11] << 8));
      uint16_t now_counter = counter_at(kernel().now());
      uint16_t ahead = static_cast<uint16_t>(instant - now_counter);
      vtime_t at = last_event_at_or_before(kernel().now()) + ahead * interval_time(l.interval);
      if (l.update.pending) kernel().cancel(l.update.ev);
      l.update.pending = true;
      l.update.counter = instant;
      l.update.ev = kernel().at(at, [interval, latency, timeout] { apply_update(interval, latency, timeout); });
      break;
    }
    case 0x02:  // LL_TERMINATE_IND
      close_link("central", b.size() > 1 ? b[1] : BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION, true,
                 b.size() > 1 ? b[1] : BLE_HCI_REMOTE_USER_TERMINATED_CONNECTION);
      break;
    case 0x03:  // LL_ENC_REQ
      sd::ll_enc_req(b);
      break;
    case 0x06:  // LL_START_ENC_RSP
      sd::ll_start_enc_rsp();
      break;
    case 0x16: {  // LL_PHY_REQ
      if (b.size() < 3 || !s.link.connected) return;
      s.link.phy_request_pending = true;
      sd::Event e(BLE_GAP_EVT_PHY_UPDATE_REQUEST);
      e.evt()->evt.gap_evt.conn_handle = s.link.handle;
      e.evt()->evt.gap_evt.params.phy_update_request.peer_preferred_phys.tx_phys = b[1];
      e.evt()->evt.gap_evt.params.phy_update_request.peer_preferred_phys.rx_phys = b[2];
      sd::raise(std::move(e));
      // Unanswered, the procedure ends the link when the central's response time runs out.
      sd::owned_cancel(s.link.phy_timer);
      s.link.phy_timer = sd::owned_after(kLlResponseTimeout, [] {
        sd::Stack& st = sd::stack();
        st.link.phy_timer = 0;
        if (st.link.connected && st.link.phy_request_pending) {
          close_link("timeout", BLE_HCI_STATUS_CODE_LMP_RESPONSE_TIMEOUT, true,
                     BLE_HCI_STATUS_CODE_LMP_RESPONSE_TIMEOUT);
        }
      });
      break;
    }
    case 0x18: {  // LL_PHY_UPDATE_IND
      if (b.size() < 5) return;
      uint8_t m_to_s = b[1];
      uint8_t s_to_m = b[2];
      uint16_t instant = static_cast<uint16_t>(b[3] | (b[4] << 8));
      uint16_t ahead = static_cast<uint16_t>(instant - counter_at(kernel().now()));
      vtime_t at = last_event_at_or_before(kernel().now()) + ahead * interval_time(l.interval);
      if (l.phy.pending) kernel().cancel(l.phy.ev);
      l.phy.pending = true;
      l.phy.ev = kernel().at(at, [m_to_s, s_to_m] { apply_phy(m_to_s, s_to_m); });
      break;
    }
    case 0x15: {  // LL_LENGTH_RSP to the device's request
      if (b.size() < 9 || !s.link.connected) return;
      uint16_t c_rx = static_cast<uint16_t>(b[1] | (b[2] << 8));
      uint16_t c_tx = static_cast<uint16_t>(b[5] | (b[6] << 8));
      uint16_t tx = std::min<uint16_t>(c_rx, s.link.data_length);
      uint16_t rx = std::min<uint16_t>(c_tx, s.link.data_length);
      l.data_length = static_cast<uint8_t>(std::min(tx, rx));
      emit("ble", "data-length tx=" + std::to_string(tx) + " rx=" + std::to_string(rx));
      sd::Event e(BLE_GAP_EVT_DATA_LENGTH_UPDATE);
      e.evt()->evt.gap_evt.conn_handle = s.link.handle;
      auto& p = e.evt()->evt.gap_evt.params.data_length_update.effective_params;
      p.max_tx_octets = tx;
      p.max_rx_octets = rx;
      p.max_tx_time_us = static_cast<uint16_t>((tx + 14) * 8);
      p.max_rx_time_us = static_cast<uint16_t>((rx + 14) * 8);
      sd::raise(std::move(e));
      break;
    }
    default:
      // LL_UNKNOWN_RSP
      sd::send(Pdu{Pdu::Control, {0x07, b[0]}});
      break;
  }
}

}  // namespace

namespace {

const ble_gap_addr_t kDeviceAddr = {0, BLE_GAP_ADDR_TYPE_RANDOM_STATIC, {0xE5, 0x7E, 0x91, 0x3A, 0x4D, 0xC2}};

bool adv_connectable(const sd::Adv& a) {
  uint8_t t = a.params.properties.type;
  return t == BLE_GAP_ADV_TYPE_CONNECTABLE_SCANNABLE_UNDIRECTED ||
         t == BLE_GAP_ADV_TYPE_CONNECTABLE_NONSCANNABLE_DIRECTED_HIGH_DUTY_CYCLE ||
         t == BLE_GAP_ADV_TYPE_CONNECTABLE_NONSCANNABLE_DIRECTED;
}

bool adv_scannable(const sd::Adv& a) {
  uint8_t t = a.params.properties.type;
  return t == BLE_GAP_ADV_TYPE_CONNECTABLE_SCANNABLE_UNDIRECTED || t == BLE_GAP_ADV_TYPE_NONCONNECTABLE_SCANNABLE_UNDIRECTED;
}

vtime_t adv_interval(const sd::Adv& a) { return static_cast<vtime_t>(a.params.interval) * 625 * kUs; }

uint8_t adv_pdu_type(const sd::Adv& a) {
  switch (a.params.properties.type) {
    case BLE_GAP_ADV_TYPE_CONNECTABLE_NONSCANNABLE_DIRECTED_HIGH_DUTY_CYCLE:
    case BLE_GAP_ADV_TYPE_CONNECTABLE_NONSCANNABLE_DIRECTED:
      return 0x01;  // ADV_DIRECT_IND
    case BLE_GAP_ADV_TYPE_NONCONNECTABLE_SCANNABLE_UNDIRECTED:
      return 0x06;  // ADV_SCAN_IND
    case BLE_GAP_ADV_TYPE_NONCONNECTABLE_NONSCANNABLE_UNDIRECTED:
      return 0x02;  // ADV_NONCONN_IND
    default:
      return 0x00;  // ADV_IND
  }
}

void capture_adv_event(vtime_t t) {
  const sd::Adv& a = sd::stack().adv;
  std::vector<uint8_t> payload = addr_bytes(kDeviceAddr);
  payload.insert(payload.end(), a.data.begin(), a.data.end());
  capture_adv_pdu(t, adv_pdu_type(a), false, true, false, payload);
}

}  // namespace

ble_gap_addr_t device_addr() { return kDeviceAddr; }

AdvView advertising() {
  AdvView v;
  v.addr = kDeviceAddr;
  const sd::Adv& a = sd::stack().adv;
  if (!a.running) return v;
  v.running = true;
  v.connectable = adv_connectable(a);
  v.scannable = adv_scannable(a);
  v.data = a.data;
  v.scan_rsp = a.scan_rsp;
  return v;
}

namespace {

constexpr uint64_t kAdvDelayMaxUs = 10000;

// The random part of the gap before the next advertising event: 0 to 10 ms in whole
// microseconds, from the advertising set's own stream (seeded from the kernel's generator when
// advertising starts), so that when the world looks at the schedule never changes it.
vtime_t adv_delay(sd::Adv& a) {
  uint64_t z = (a.delay_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<vtime_t>(z % (kAdvDelayMaxUs + 1)) * kUs;
}

// Every advertising event before `t` has happened (and is in the capture).
void adv_pass_before(vtime_t t) {
  sd::Adv& a = sd::stack().adv;
  while (a.running && a.next_event < t) {
    if (pcap_is_open() && a.next_event >= g_adv_captured) capture_adv_event(a.next_event);
    a.last_event = a.next_event;
    a.next_event += adv_interval(a) + adv_delay(a);
  }
}

}  // namespace

void adv_schedule_start() {
  sd::Adv& a = sd::stack().adv;
  a.delay_state = kernel().rng()();
  a.next_event = a.start + kAdvStartDelay + adv_delay(a);
  g_adv_captured = a.start;
}

vtime_t next_adv_event(vtime_t t) {
  const sd::Adv& a = sd::stack().adv;
  if (!a.running) return kForever;
  adv_pass_before(t);
  return a.next_event;
}

vtime_t last_adv_event(vtime_t t) {
  const sd::Adv& a = sd::stack().adv;
  adv_pass_before(t + 1);
  return a.last_event != kForever && a.last_event <= t ? a.last_event : kForever;
}

namespace {

vtime_t attended_period() { return interval_time(g_link.interval) * (g_link.latency + 1u); }

}  // namespace

vtime_t next_link_event(vtime_t t) {
  const Link& l = g_link;
  if (!l.open || !l.periph_alive) return kForever;
  if (t <= l.anchor) return l.anchor;
  vtime_t p = attended_period();
  return l.anchor + (t - l.anchor + p - 1) / p * p;
}

vtime_t last_link_event(vtime_t t) {
  const Link& l = g_link;
  if (!l.opened) return kForever;
  vtime_t lim = std::min(t, l.closed_at);
  if (lim < l.anchor) return kForever;
  vtime_t p = attended_period();
  return l.anchor + (lim - l.anchor) / p * p;
}

void pcap_catch_up(vtime_t t) {
  if (t == kForever) return;
  adv_pass_before(t + 1);
}

void pcap_scan(bool active) {
  if (!pcap_is_open()) return;
  const sd::Adv& a = sd::stack().adv;
  if (!a.running) return;
  vtime_t now = kernel().now();
  pcap_catch_up(now);
  capture_adv_event(now);
  if (active && adv_scannable(a)) {
    std::vector<uint8_t> req = addr_bytes(central_port::address());
    std::vector<uint8_t> adva = addr_bytes(kDeviceAddr);
    req.insert(req.end(), adva.begin(), adva.end());
    capture_adv_pdu(now + 150 * kUs, 0x03, false, true, true, req);
    std::vector<uint8_t> rsp = adva;
    rsp.insert(rsp.end(), a.scan_rsp.begin(), a.scan_rsp.end());
    capture_adv_pdu(now + 300 * kUs, 0x04, false, true, false, rsp);
  }
  g_adv_captured = now + 1;
}

bool connect(const ConnectRequest& req) {
  sd::Stack& s = sd::stack();
  if (!s.adv.running || !adv_connectable(s.adv) || s.link.connected || g_link.open || !s.ble_enabled) return false;
  vtime_t now = kernel().now();
  pcap_catch_up(now);
  Link& l = g_link;
  l = Link{};
  l.open = true;
  l.opened = true;
  l.periph_alive = true;
  l.central_alive = true;
  l.anchor = now + kFirstAnchor;
  l.interval = req.interval;
  l.latency = req.latency;
  l.timeout = req.timeout;
  l.central_addr = req.central_addr;
  l.aa = static_cast<uint32_t>(kernel().rng()());
  l.crc_init = static_cast<uint32_t>(kernel().rng()()) & 0xFFFFFF;
  if (pcap_is_open()) {
    std::vector<uint8_t> p = addr_bytes(req.central_addr);
    std::vector<uint8_t> adva = addr_bytes(kDeviceAddr);
    p.insert(p.end(), adva.begin(), adva.end());
    auto put16 = [&p](uint16_t v) {
      p.push_back(static_cast<uint8_t>(v));
      p.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(l.aa >> (8 * i)));
    for (int i = 0; i < 3; ++i) p.push_back(static_cast<uint8_t>(l.crc_init >> (8 * i)));
    p.push_back(1);  // WinSize
    put16(0);        // WinOffset
    put16(req.interval);
    put16(req.latency);
    put16(req.timeout);
    for (int i = 0; i < 5; ++i) p.push_back(i == 4 ? 0x1F : 0xFF);  // all 37 data channels
    p.push_back(0x05 | (1 << 5));  // hop 5, sleep clock accuracy 51-75 ppm
    capture_adv_pdu(now + 150 * kUs, 0x05, false, true, true, p);
  }
  g_adv_captured = now + 1;
  sd::stop_advertising(true);
  s.link = sd::Link{};
  s.link.connected = true;
  s.link.handle = 0;
  s.link.peer_addr = req.central_addr;
  s.link.params.min_conn_interval = req.interval;
  s.link.params.max_conn_interval = req.interval;
  s.link.params.slave_latency = req.latency;
  s.link.params.conn_sup_timeout = req.timeout;
  // The link never takes fewer notifications than the configured queue guarantees.
  s.link.hvn_depth = std::max<int>(s.cfg.hvn_queue, req.hvn_depth > 0 ? req.hvn_depth : sd::kHvnDepthDefault);
  sd::Event e(BLE_GAP_EVT_CONNECTED);
  auto& c = e.evt()->evt.gap_evt.params.connected;
  e.evt()->evt.gap_evt.conn_handle = s.link.handle;
  c.peer_addr = req.central_addr;
  c.role = BLE_GAP_ROLE_PERIPH;
  c.conn_params = s.link.params;
  c.adv_handle = 0;
  c.adv_data = s.adv.app_buffers;
  sd::raise(std::move(e));
  emit("ble", "connected handle=" + std::to_string(s.link.handle) + " interval=" + sd::format_ms(req.interval * 1.25));
  central_port::established(req, s.link.handle);
  sd::cpu_reschedule();
  kernel().touch();
  return true;
}

bool link_open() { return g_link.open; }

void central_send(Pdu p) {
  if (!g_link.open) return;
  g_link.c2p.push_back(std::move(p));
  schedule();
}

void central_vanish() {
  if (!g_link.open || !g_link.central_alive) return;
  g_link.central_alive = false;
  arm_supervision();
}

void mic_failure() {
  if (!g_link.open) return;
  close_link("device", BLE_HCI_CONN_TERMINATED_DUE_TO_MIC_FAILURE, g_link.periph_alive,
             BLE_HCI_CONN_TERMINATED_DUE_TO_MIC_FAILURE);
}

void gatt_timeout(bool client) {
  sd::Stack& s = sd::stack();
  if (!s.link.connected) return;
  // The ATT bearer is unusable after a time-out.
  s.link.att_dead = true;
  emit("ble", client ? "gatt-timeout client" : "gatt-timeout server");
  if (client) {
    sd::Event e(BLE_GATTC_EVT_TIMEOUT);
    e.evt()->evt.gattc_evt.conn_handle = s.link.handle;
    e.evt()->evt.gattc_evt.params.timeout.src = BLE_GATT_TIMEOUT_SRC_PROTOCOL;
    sd::raise(std::move(e));
  } else {
    sd::Event e(BLE_GATTS_EVT_TIMEOUT);
    e.evt()->evt.gatts_evt.conn_handle = s.link.handle;
    e.evt()->evt.gatts_evt.params.timeout.src = BLE_GATT_TIMEOUT_SRC_PROTOCOL;
    sd::raise(std::move(e));
  }
}

double interval_ms() { return g_link.interval * 1.25; }
uint16_t att_mtu() { return sd::stack().link.connected ? sd::stack().link.att_mtu : BLE_GATT_ATT_MTU_DEFAULT; }
uint64_t connection_events() { return g_conn_events; }

// An update the device's link layer asks the central for (connection parameters or PHY): the
// central's link layer sends the indication with its instant.
void central_connection_update(uint16_t interval, uint16_t latency, uint16_t timeout) {
  Link& l = g_link;
  if (!l.open) return;
  uint16_t instant = static_cast<uint16_t>(counter_at(event_time_after(kernel().now())) + kInstantOffset);
  std::vector<uint8_t> b{0x00, 1, 0, 0};
  auto put16 = [&b](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(interval);
  put16(latency);
  put16(timeout);
  put16(instant);
  central_send(Pdu{Pdu::Control, b});
}

void central_phy_update(uint8_t m_to_s, uint8_t s_to_m) {
  Link& l = g_link;
  if (!l.open) return;
  uint16_t instant = static_cast<uint16_t>(counter_at(event_time_after(kernel().now())) + kInstantOffset);
  central_send(Pdu{Pdu::Control,
                   {0x18, m_to_s, s_to_m, static_cast<uint8_t>(instant), static_cast<uint8_t>(instant >> 8)}});
}

// The device's end of a link that ended.
void periph_link_closed(uint8_t reason) {
  sd::Stack& s = sd::stack();
  if (!s.link.connected) return;
  uint16_t handle = s.link.handle;
  sd::smp_link_closed();
  sd::att_link_closed();
  sd::owned_cancel(s.link.phy_timer);
  s.link = sd::Link{};
  sd::Event e(BLE_GAP_EVT_DISCONNECTED);
  e.evt()->evt.gap_evt.conn_handle = handle;
  e.evt()->evt.gap_evt.params.disconnected.reason = reason;
  sd::raise(std::move(e));
}

namespace {

void device_stops() {
  // The chip no longer runs: advertising ends, and the central keeps its side of the link
  // until its supervision time-out.
  sd::Stack& s = sd::stack();
  if (s.adv.running) emit("adv", "stop");
  if (g_link.open && g_link.periph_alive) {
    g_link.periph_alive = false;
    if (g_link.ev_set) {
      kernel().cancel(g_link.ev);
      g_link.ev_set = false;
    }
    arm_supervision();
  }
}

}  // namespace

}  // namespace air

namespace sd {

bool link_valid(uint16_t conn_handle) { return g_stack.link.connected && conn_handle == g_stack.link.handle; }

void send(Pdu p) {
  if (!air::link_open()) return;
  air::g_link.p2c.push_back(std::move(p));
  air::schedule();
  kernel().touch();
}

void send_att(const std::vector<uint8_t>& att) { send(l2cap_pdu(kCidAtt, att)); }
void send_smp(const std::vector<uint8_t>& smp) { send(l2cap_pdu(kCidSmp, smp)); }

void terminate(uint8_t reason) {
  g_stack.link.terminating = true;
  g_stack.link.term_reason = reason;
  send(Pdu{Pdu::Control, {0x02, reason}});
}

void stop_advertising(bool trace) {
  Adv& a = g_stack.adv;
  if (!a.running) return;
  air::pcap_catch_up(kernel().now());
  a.running = false;
  owned_cancel(a.end_ev);
  a.end_set = false;
  if (trace) emit("adv", "stop");
  cpu_reschedule();
  kernel().touch();
}

void start_advertising_timer() {
  Adv& a = g_stack.adv;
  air::adv_schedule_start();
  cpu_reschedule();
  if (a.params.duration == 0) return;
  a.end_ev = owned_after(static_cast<vtime_t>(a.params.duration) * 10 * kMs, [] {
    Adv& ad = g_stack.adv;
    ad.end_ev = 0;
    if (!ad.running) return;
    stop_advertising(true);
    Event e(BLE_GAP_EVT_ADV_SET_TERMINATED);
    e.evt()->evt.gap_evt.conn_handle = BLE_CONN_HANDLE_INVALID;
    auto& t = e.evt()->evt.gap_evt.params.adv_set_terminated;
    t.reason = BLE_GAP_EVT_ADV_SET_TERMINATED_REASON_TIMEOUT;
    t.adv_handle = 0;
    t.adv_data = ad.app_buffers;
    raise(std::move(e));
  });
  a.end_set = true;
}

namespace {

HookRegistrar registrar(
    [] {
      g_stack = Stack{};
      g_owned.clear();
      user_mem_busy_replies = 0;
      sec_params_reply_fault = 0;
      air::g_link = air::Link{};
      air::g_conn_events = 0;
      air::g_adv_captured = 0;
    },
    [] {
      g_stack = Stack{};
      g_owned.clear();
    },
    [] {
      for (Kernel::EventId id : g_owned) kernel().cancel(id);
      g_owned.clear();
      air::device_stops();
      // Every pointer into the firmware goes with the stack's state.
      g_stack = Stack{};
    });

}  // namespace

}  // namespace sd
}  // namespace sim
