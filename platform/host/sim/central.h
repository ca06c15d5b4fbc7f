// The world's BLE central (the phone running the product's app) and a scanner.
//
// The central connects at the device's next advertising event, by default with a new resolvable
// private address of its IRK each time, as phones do. It then discovers the GATT table (primary
// services, characteristics with their properties, descriptors) and acts as a GATT client of the
// NUS it found there by UUID: it writes only what the characteristics' properties allow and
// reports on the trace what it did not do. It answers the device's ATT MTU exchange with its own
// MTU (and starts none after the link's one exchange), its connection parameter requests
// (accepting the device's minimum interval, keeping its own parameters, or not answering at all;
// a request against the Core rule is rejected), its PHY requests (2 Mbit/s) and data length requests (251 octets). Its security manager pairs with
// legacy pairing, distributes its IRK and identity address when bonding and, holding keys for
// the device, encrypts at once when the device sends a Security Request. Keys survive the
// device's resets; forget() drops them.
//
// Actions given while a connection is being made or the table discovered (connect, then notify
// on, write, pair, ... before discovery has ended) are done in that order once discovery has
// ended; without a link or a connection under way they do nothing. write_handle() writes
// regardless of the table, as a faulty or hostile client may.
//
// Everything a central does and sees goes to the trace (channels ble, notify, sec) as well.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ble_gap.h"
#include "sim/kernel.h"

namespace sim {

struct ConnectOptions {
  double interval_ms = 30;    // 7.5 to 4000, a multiple of 1.25
  uint16_t mtu = 247;         // the central's ATT MTU
  uint16_t latency = 0;
  double timeout_ms = 4000;   // supervision time-out, 100 to 32000
  // Notifications the device's stack takes between two connection events, from 1 up (never
  // fewer than the image configures); 0 for the simulation's default.
  int queue = 0;
};

struct PairOptions {
  uint8_t io = BLE_GAP_IO_CAPS_NONE;
  bool mitm = false;
  bool bond = false;
  bool lesc = false;
  // How the central's user types the passkey the device displays: right, wrong, or not at all.
  enum class Passkey { Displayed, Wrong, Never } passkey = Passkey::Displayed;
  uint8_t max_key_size = 16;  // the largest encryption key the central offers, 7 to 16
};

enum class WriteKind { Auto, Request, Command };

// How the central answers the device's connection parameter requests: by taking the device's
// preferred parameters, by keeping its own (an update to the same values), or not at all.
enum class ParamsAnswer { Accept, Refuse, Ignore };

// The Bluetooth Core rule for a link's parameters: the supervision time-out exceeds
// (1 + latency) * interval * 2. The central makes and asks for no link that breaks it.
bool conn_params_valid(double interval_ms, uint16_t latency, double timeout_ms);

class Central {
 public:
  // ---- actions ----
  void connect(const ConnectOptions& o = {});
  void notify(bool on);
  // A Write Request to NUS RX; a text longer than the MTU allows goes as a queued (long) write.
  void write(const std::string& bytes, WriteKind kind = WriteKind::Auto);
  // A Write Request of any length, as a faulty client may send it.
  void write_oversized(const std::string& bytes);
  void write_handle(uint16_t handle, const std::string& bytes);
  // An ATT MTU exchange with n, unless the link has had its one exchange (either side's).
  void mtu(uint16_t n);
  // An Exchange MTU Request whatever the rule, as a faulty client may send it.
  void mtu_regardless(uint16_t n);
  void phy();
  void params(double interval_ms, uint16_t latency, double timeout_ms);
  void refuse_params(bool refuse);
  void answer_params(ParamsAnswer a);
  void pair(const PairOptions& o);
  void encrypt();
  void forget();
  void disconnect();
  void vanish();
  // The device raises a GATT client or server time-out.
  void gatt_timeout(bool client);
  // Another phone: a new identity address (and IRK), no keys.
  void new_identity();
  // With privacy on (the default, as phones do) the central connects with a resolvable private
  // address of its IRK, a new one for every connection; off, with its identity address.
  void privacy(bool on);

  // ---- looks ----
  bool connected() const;
  // The central has discovered the device's GATT table on this link (or given up on it).
  bool discovered() const;
  bool encrypted() const;
  bool has_keys() const;
  uint16_t att_mtu() const;
  double interval_ms() const;
  const std::vector<std::string>& notifications() const;
  int writes_done() const;
  int writes_refused() const;
  uint8_t last_write_error() const;
  int disconnect_reason() const;     // the last link's, -1 before any
  int sec_failure() const;           // the last pairing or encryption failure status, -1 none
  bool paired() const;               // the last pairing on this link completed
  std::optional<uint32_t> passkey_shown() const;  // what the device displayed last
  ble_gap_addr_t address() const;      // the identity address (the one it distributes)
  ble_gap_addr_t air_address() const;  // the address of the current or last connection
  std::array<uint8_t, 16> irk() const;  // least significant byte first
  uint16_t rx_handle() const;
  uint16_t tx_cccd_handle() const;
};

Central& central();

struct AdvReport {
  bool connectable = false;
  std::vector<uint8_t> adv_data;
  std::vector<uint8_t> scan_rsp;  // empty for a passive scan
  std::string name;               // the complete local name
  std::vector<std::string> uuids128;  // complete list of 128-bit service UUIDs, as text
};

class Scanner {
 public:
  // What a scan sees of the device now; nothing when it does not advertise.
  std::optional<AdvReport> scan(bool active);
};

Scanner& scanner();

// The bonds in the device's flash (whatever the firmware is doing).
struct StoredBond {
  uint16_t peer_id;
  ble_gap_addr_t addr;
};
std::vector<StoredBond> bonds_in_flash();

}  // namespace sim
