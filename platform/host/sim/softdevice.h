// The simulated SoftDevice (the BLE stack below the firmware) and the air between it and the
// world's central.
//
// The stack's state is split in two:
//  - Stack: what the chip holds (configuration, GATT table, advertising, the peripheral's view of
//    the link, security procedures, the event queue). It goes back to its reset state at every
//    boot; pointers into firmware memory are dropped when the CPU stops.
//  - Air: the link as both ends share it (timing, the PDUs in flight). It outlives a reset of the
//    device, so that the central still sees the link until its supervision time-out.
//
// Radio timing: advertising events every advertising interval plus a random delay of 0 to 10 ms
// (from the seeded generator, drawn anew for every event), the first 3 to 13 ms after the start
// (3 ms and a draw from the same stream); a central's connection request is answered at the
// next advertising event. On a link, connection events come at the connection interval; at each
// one the central sends what it has queued, then the peripheral does (at most the link's
// notification queue and every control or ATT response). Idle links cost nothing: a connection event is only simulated when a PDU waits.
// The stack's own processing at every advertising event and every connection event the device
// attends holds the CPU at interrupt levels 0 and 4 (sim/softdevice_cpu.cpp).
//
// The sd_* functions of platform/include live in platform/host/ble*.cpp and nrf_soc_flash.cpp and
// work on this state; the SDK modules call them like the firmware does.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ble.h"
#include "sim/kernel.h"

namespace sim {

// A data channel PDU as the link layer carries it: an LL control PDU, or a whole L2CAP frame
// (the capture writer cuts it into fragments of the link's data length).
struct Pdu {
  enum Kind : uint8_t { Control = 3, L2cap = 2 } kind;
  std::vector<uint8_t> bytes;  // control: opcode and parameters; L2CAP: length, CID, payload
};

constexpr uint16_t kCidAtt = 0x0004;
constexpr uint16_t kCidSignal = 0x0005;
constexpr uint16_t kCidSmp = 0x0006;

Pdu l2cap_pdu(uint16_t cid, const std::vector<uint8_t>& payload);
// The payload of an L2CAP PDU and its channel.
bool l2cap_parse(const Pdu& p, uint16_t& cid, std::vector<uint8_t>& payload);

namespace sd {

// What every sd_* entry point does around its work: the call's cost first; afterwards the
// SoftDevice event interrupt that the call may have pended preempts the caller.
struct SdCall {
  explicit SdCall(const char* name) { kernel().call(name); }
  ~SdCall() noexcept(false) { kernel().take_interrupts(); }
  SdCall(const SdCall&) = delete;
  SdCall& operator=(const SdCall&) = delete;
};

// ---------------------------------------------------------------- events to the application

class Event {
 public:
  explicit Event(uint16_t id = 0, size_t extra = 0);
  ble_evt_t* evt() { return reinterpret_cast<ble_evt_t*>(buf_.data()); }
  const ble_evt_t* evt() const { return reinterpret_cast<const ble_evt_t*>(buf_.data()); }
  uint16_t id() const { return evt()->header.evt_id; }

 private:
  std::vector<uint64_t> buf_;
};

// ---------------------------------------------------------------- the stack's state

// Notifications a link takes between two connection events unless a scenario sets it (from the
// configured hvn_tx_queue_size up; the stack guarantees 1 when, as in these images, it is not
// configured). The default is what the images' event length of 6 units (7.5 ms) carries with
// room to spare for the short notifications they send: a 20-byte notification on an encrypted
// 1 Mbit/s link and the central's empty reply take 708 us with both inter-frame spaces, so ten
// fit in one event. See the README.
constexpr int kHvnDepthDefault = 6;

struct Attr {
  uint16_t handle = 0;
  ble_uuid_t uuid{};
  enum Kind { Service, CharDecl, Value, Cccd, Descriptor } kind = Value;
  std::vector<uint8_t> value;
  uint16_t max_len = 0;
  bool vlen = true;
  uint8_t* user_value = nullptr;  // BLE_GATTS_VLOC_USER: the application's buffer
  ble_gap_conn_sec_mode_t read_perm{};
  ble_gap_conn_sec_mode_t write_perm{};
  bool rd_auth = false;
  bool wr_auth = false;
  ble_gatt_char_props_t props{};  // of the characteristic a value or CCCD belongs to
  uint16_t value_handle = 0;      // for a CCCD: the value it configures
};

struct Config {
  uint8_t total_links = 1;
  uint8_t periph_links = 1;
  uint8_t central_links = 0;
  uint16_t event_length = 3;
  uint16_t att_mtu = BLE_GATT_ATT_MTU_DEFAULT;
  uint8_t vs_uuid_count = 10;
  uint32_t attr_tab_size = BLE_GATTS_ATTR_TAB_SIZE_DEFAULT;
  uint8_t service_changed = 0;
  uint8_t hvn_queue = BLE_GATTS_HVN_TX_QUEUE_SIZE_DEFAULT;  // the guaranteed minimum
};

// One security procedure on the link, from the device's side.
struct Smp {
  enum State {
    Idle,
    WaitParamsReply,   // BLE_GAP_EVT_SEC_PARAMS_REQUEST raised
    WaitConfirm,       // pairing response sent, waiting for the central's confirm
    WaitKeyInput,      // BLE_GAP_EVT_AUTH_KEY_REQUEST raised
    WaitDhkey,         // BLE_GAP_EVT_LESC_DHKEY_REQUEST raised, never answered here
    WaitRandom,
    WaitEncryption,    // STK ready, the central starts encryption
    WaitPeerKeys,      // own keys sent, the central's keys follow
    Failed,
  } state = Idle;
  uint8_t preq[7]{};  // pairing request as received
  uint8_t pres[7]{};  // pairing response as sent
  ble_gap_sec_params_t peer{};
  ble_gap_sec_params_t own{};
  ble_gap_sec_keyset_t keyset{};  // pointers into the application's memory
  bool have_keyset = false;
  enum Method { JustWorks, PasskeyDisplay, PasskeyInput, Lesc } method = JustWorks;
  uint32_t passkey = 0;
  std::array<uint8_t, 16> tk{};
  std::array<uint8_t, 16> srand{};
  std::array<uint8_t, 16> mrand{};
  std::array<uint8_t, 16> mconfirm{};
  std::array<uint8_t, 16> stk{};
  bool bond = false;
  bool mitm = false;
  uint8_t kdist_own = 0;   // negotiated, as a bitmap
  uint8_t kdist_peer = 0;
  uint8_t got_peer = 0;    // peer keys received so far
  Kernel::EventId timer = 0;
  bool timer_set = false;
  bool timed_out = false;  // no further SMP on this link
  ble_gap_lesc_p256_pk_t peer_pk{};
};

struct Link {
  bool connected = false;
  uint16_t handle = 0;
  ble_gap_addr_t peer_addr{};
  ble_gap_conn_params_t params{};
  uint16_t att_mtu = BLE_GATT_ATT_MTU_DEFAULT;
  // Each side's client asks for an MTU exchange once per connection, and the first exchange in
  // either direction sets the link's ATT MTU for both (Bluetooth Core, Vol 3 Part F 3.4.2).
  bool mtu_exchanged = false;
  bool mtu_request_sent = false;      // the device asked (answered or not)
  bool mtu_request_pending = false;   // the device asked, waiting for the answer
  uint16_t mtu_requested = 0;
  bool mtu_request_received = false;  // the central asked
  uint16_t mtu_replied = 0;           // the device's Server Rx MTU, 0 before its reply
  uint16_t client_rx_mtu = 0;
  uint16_t data_length = 27;
  uint8_t tx_phy = BLE_GAP_PHY_1MBPS;
  uint8_t rx_phy = BLE_GAP_PHY_1MBPS;
  bool phy_request_pending = false;   // BLE_GAP_EVT_PHY_UPDATE_REQUEST raised
  Kernel::EventId phy_timer = 0;
  bool param_update_pending = false;
  uint8_t signal_id = 0;
  bool terminating = false;
  uint8_t term_reason = 0;
  // GATT server per link
  std::map<uint16_t, uint16_t> cccd;  // the link's system attributes
  bool sys_attr_known = false;
  std::deque<std::vector<uint8_t>> held_att;  // ATT requests waiting for the system attributes
  bool sys_attr_event_out = false;
  // An ATT request that waits for the application (or for the system attributes).
  enum class AttWait { None, SysAttr, UserMem, Authorize, MtuReply } att_wait = AttWait::None;
  std::vector<uint8_t> att_pending;  // that request
  bool indication_pending = false;
  bool user_mem_asked = false;
  bool user_mem_decided = false;
  ble_user_mem_block_t user_mem{};
  std::vector<std::vector<uint8_t>> prepared;  // stack-handled queued writes
  bool att_dead = false;          // after a GATT time-out
  int hvn_queued = 0;
  int hvn_depth = kHvnDepthDefault;  // notifications the link takes between two connection events
  int hvn_sent_unreported = 0;
  // security
  bool encrypted = false;
  uint8_t sec_level = 1;
  uint8_t key_size = 0;
  bool lesc = false;
  std::array<uint8_t, 16> ltk{};  // key in use
  bool ltk_auth = false;
  bool sec_info_pending = false;
  bool sec_request_pending = false;  // a Security Request the central has not acted on yet
  Smp smp;
  bool enc_pending = false;  // LL_ENC_REQ received, key being looked up
  bool enc_with_stk = false;
  std::array<uint8_t, 16> enc_key{};
  bool enc_key_auth = false;
  bool enc_key_lesc = false;
  std::array<uint8_t, 8> enc_check{};  // SKDm of the central's LL_ENC_REQ
  std::array<uint8_t, 4> enc_iv{};
};

struct Adv {
  bool configured = false;
  bool running = false;
  ble_gap_adv_params_t params{};
  std::vector<uint8_t> data;
  std::vector<uint8_t> scan_rsp;
  ble_gap_adv_data_t app_buffers{};  // the application's, returned in BLE_GAP_EVT_CONNECTED
  uint8_t conn_cfg_tag = 0;
  vtime_t start = 0;
  vtime_t next_event = 0;     // the first advertising event that has not happened yet
  vtime_t last_event = kForever;  // the last one that has (kForever: none yet)
  uint64_t delay_state = 0;   // the random delays' stream
  Kernel::EventId end_ev = 0;
  bool end_set = false;
};

struct Stack {
  bool enabled = false;      // nrf_sdh_enable_request
  bool ble_enabled = false;  // sd_ble_enable
  Config cfg;
  bool cfg_tag_set = false;
  uint8_t cfg_tag = 0;
  std::vector<uint8_t> name{'n', 'R', 'F', '5', 'x'};
  ble_gap_conn_sec_mode_t name_perm{1, 1};
  uint16_t appearance = 0;
  bool ppcp_set = false;
  ble_gap_conn_params_t ppcp{};
  std::vector<ble_uuid128_t> vs_uuids;
  std::vector<Attr> attrs;  // handle = index + 1
  uint32_t attr_bytes = 0;
  Adv adv;
  Link link;
  std::deque<Event> events;
  std::deque<uint32_t> soc_events;
  bool flash_busy = false;
  Kernel::EventId flash_ev = 0;
};

Stack& stack();

// The application's RAM start as the images are linked.
constexpr uint32_t kAppRamStart = 0x20002AD8u;
// The RAM the stack needs below the application for a configuration.
uint32_t ram_needed(const Config& c);

// Kernel events whose closures use the stack's state; they are cancelled when the CPU stops.
Kernel::EventId owned_after(vtime_t d, std::function<void()> fn);
void owned_cancel(Kernel::EventId& id);

// ---- events ----
void raise(Event e);
bool pop_event(Event& out);
bool pop_soc_event(uint32_t& out);
// After every observer has seen `e`: what the stack does when nobody answered a request.
void after_dispatch(const ble_evt_t* e);
void raise_soc(uint32_t evt);

// ---- the link, from the stack's side ----
bool link_valid(uint16_t conn_handle);
// Queues a PDU for the central at the next connection event.
void send(Pdu p);
void send_att(const std::vector<uint8_t>& att);
void send_smp(const std::vector<uint8_t>& smp);
// Ends the link locally (reason as the central will see it).
void terminate(uint8_t reason);
void start_advertising_timer();
void stop_advertising(bool trace);

// ---- the GATT server (ble_gatts.cpp) ----
void gatts_reset_table();
Attr* attr(uint16_t handle);
// An ATT PDU from the central.
void att_rx(const std::vector<uint8_t>& att);
// Little-endian 16-bit fields of ATT PDUs, and the Error Response to a request.
uint16_t u16(const std::vector<uint8_t>& b, size_t at);
void put16(std::vector<uint8_t>& b, uint16_t v);
void send_error(uint8_t req_op, uint16_t handle, uint8_t code);
// An attribute's value as a client reads it (a CCCD's from the link's system attributes).
std::vector<uint8_t> att_value(const Attr& a);
// Its discovery requests (ble_gatts_discovery.cpp).
void att_discovery(const std::vector<uint8_t>& req);
// The 2 or 16 bytes of a UUID as ATT carries them; false for an unknown vendor base.
bool uuid_bytes(const ble_uuid_t& u, std::vector<uint8_t>& out);
// The ATT error a link's security leaves for an access with this permission (0: allowed).
uint8_t security_error(const ble_gap_conn_sec_mode_t& perm);
// The central has answered the device's MTU request etc.; the link is gone: drop ATT state.
void att_link_closed();
// Works off the ATT requests held back (waiting for an answer of the application).
void att_resume();
// The request the stack held for the application goes on.
void att_release_pending();
// World injections for tests: the next n user-memory replies are answered NRF_ERROR_BUSY; the
// next answer to a pairing request fails with this code (0: none).
extern int user_mem_busy_replies;
extern uint32_t sec_params_reply_fault;
std::vector<uint8_t> sys_attr_block(const Link& l);
void sys_attr_apply_defaults(Link& l);
// Writes a value from the central into the table and raises BLE_GATTS_EVT_WRITE.
void gatts_write_event(uint16_t handle, uint8_t op, uint16_t offset, const uint8_t* data, uint16_t len);

// ---- the security manager (sim/softdevice_smp.cpp) ----
void smp_rx(const std::vector<uint8_t>& smp);
void smp_link_closed();
// LL encryption procedure from the central.
void ll_enc_req(const std::vector<uint8_t>& pdu);
void ll_start_enc_rsp();
uint32_t sec_params_reply(uint8_t status, const ble_gap_sec_params_t* p, const ble_gap_sec_keyset_t* ks);
uint32_t auth_key_reply(uint8_t key_type, const uint8_t* key);
uint32_t lesc_dhkey_reply(const ble_gap_lesc_dhkey_t* dhkey);
uint32_t sec_info_reply(const ble_gap_enc_info_t* enc);
uint32_t authenticate(const ble_gap_sec_params_t* p);

// ---- the stack's own processing time (sim/softdevice_cpu.cpp) ----
// What the stack holds the CPU for at each radio event, at interrupt level 0 and then 4: the
// typical figures of the processor usage tables in the S132 SoftDevice's documentation.
struct CpuWindow {
  vtime_t level0;
  vtime_t level4;
  constexpr vtime_t total() const { return level0 + level4; }
};
// "Processor usage when advertising": three advertising packets, no scan or connect request.
constexpr vtime_t kAdvRadioPrepare = 27 * kUs;     // tISR(0),RadioPrepare
constexpr vtime_t kAdvRadioStart = 13 * kUs;       // tISR(0),RadioStart
constexpr vtime_t kAdvRadioProcessing = 20 * kUs;  // tISR(0),RadioProcessing, after each of two packets
constexpr vtime_t kAdvPostProcessing = 77 * kUs;   // tISR(0),PostProcessing
constexpr vtime_t kAdvLevel4 = 28 * kUs;           // tISR(4), at the end of the event
constexpr CpuWindow kAdvEventCpu{kAdvRadioPrepare + kAdvRadioStart + 2 * kAdvRadioProcessing + kAdvPostProcessing,
                                 kAdvLevel4};
// "Processor usage when connected" (peripheral): one packet each way.
constexpr vtime_t kLinkRadioPrepare = 40 * kUs;     // tISR(0),RadioPrepare
constexpr vtime_t kLinkRadioStart = 18 * kUs;       // tISR(0),RadioStart
constexpr vtime_t kLinkRadioProcessing = 30 * kUs;  // tISR(0),RadioProcessing
constexpr vtime_t kLinkPostProcessing = 90 * kUs;   // tISR(0),PostProcessing
constexpr vtime_t kLinkLevel4PerPacket = 40 * kUs;  // tISR(4), after each packet sent or received
constexpr CpuWindow kLinkEventCpu{kLinkRadioPrepare + kLinkRadioStart + kLinkRadioProcessing + kLinkPostProcessing,
                                  2 * kLinkLevel4PerPacket};
// Interrupt levels 0 and 4 as the stack takes them, from the SoftDevice being enabled.
void cpu_connect_irqs();
// The advertising or the link's timing changed: the windows of the stack's processing follow.
void cpu_reschedule();
// A connection event ran now (one the device attends outside its grid holds the CPU too).
void cpu_link_event();

// ---- flash (nrf_soc_flash.cpp) ----
uint32_t flash_write(uint32_t addr, const uint32_t* src, uint32_t words);
uint32_t flash_erase(uint32_t page);

// ---- trace helpers ----
std::string format_ms(double ms);
std::string hex8(unsigned v);

}  // namespace sd

// ---------------------------------------------------------------- the air

namespace air {

struct ConnectRequest {
  ble_gap_addr_t central_addr{};
  uint16_t interval = 24;   // 1.25 ms units
  uint16_t latency = 0;
  uint16_t timeout = 400;   // 10 ms units
  int hvn_depth = 0;        // notifications per connection event, 0 for the default
};

struct AdvView {
  bool running = false;
  bool connectable = false;
  bool scannable = false;
  std::vector<uint8_t> data;
  std::vector<uint8_t> scan_rsp;
  ble_gap_addr_t addr{};
};

AdvView advertising();
// Time of the first advertising event at or after t (kForever when not advertising).
vtime_t next_adv_event(vtime_t t);
// The last advertising event at or before t, of the advertising running or last stopped
// (kForever: none).
vtime_t last_adv_event(vtime_t t);
// The connection events the device attends: every one, or with slave latency every
// (latency + 1)-th from the anchor. The first at or after t (kForever: no link), and the last at
// or before t, of the link open or last ended (kForever: none).
vtime_t next_link_event(vtime_t t);
vtime_t last_link_event(vtime_t t);
// Advertising has started: a fresh stream of random delays, the first event 3 to 13 ms on.
void adv_schedule_start();
// At an advertising event: the central's connection request. False when the device does not
// take it (not advertising, not connectable).
bool connect(const ConnectRequest& req);
bool link_open();
// From the central: a PDU for the device at the next connection event.
void central_send(Pdu p);
// The central stops answering: the device's supervision time-out ends the link.
void central_vanish();
double interval_ms();
uint16_t att_mtu();
// The central's link layer answers a request of the device's: an update with its instant.
void central_connection_update(uint16_t interval, uint16_t latency, uint16_t timeout);
void central_phy_update(uint8_t m_to_s, uint8_t s_to_m);
// The device's end of a link that ended (raises BLE_GAP_EVT_DISCONNECTED).
void periph_link_closed(uint8_t reason);
// The two ends use different keys: the link ends with a MIC failure (0x3D) on both sides.
void mic_failure();
// The world raises a GATT time-out on the device (client or server procedure).
void gatt_timeout(bool client);
// The device's address.
ble_gap_addr_t device_addr();
// Capture of advertising PDUs up to `t` (the writer catches up before every other packet).
void pcap_catch_up(vtime_t t);
void pcap_scan(bool active);
// Notification counts for the benchmark and tests.
uint64_t connection_events();

}  // namespace air

// The central's end (sim/central.cpp).
namespace central_port {
ble_gap_addr_t address();
// The device started advertising (a central waiting to connect may now do so).
void adv_started();
void established(const air::ConnectRequest& req, uint16_t handle);
void rx(const Pdu& p);
// The link is gone as the central sees it.
void lost(uint8_t reason);
}  // namespace central_port

}  // namespace sim
