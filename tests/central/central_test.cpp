// The world's central behaves as a phone does: it discovers the GATT table before it uses it and
// does only what the table allows, connects with a resolvable private address that a bonded
// device recognises, may leave the device's parameter requests unanswered, and never asks for
// parameters a link may not have. The capture of such a session decodes in tshark with every
// handle named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/aes.h"
#include "sim/central.h"
#include "sim/device.h"
#include "sim/pcap.h"
#include "sim/scenario.h"
#include "shell.h"

using namespace sim;

namespace {

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

vtime_t time_of(const Device& dev, const std::string& channel, const std::string& prefix) {
  for (const TraceLine& l : dev.trace()) {
    if (l.channel == channel && l.payload.rfind(prefix, 0) == 0) return l.time;
  }
  return kForever;
}

std::vector<vtime_t> times_of(const Device& dev, const std::string& channel, const std::string& prefix) {
  std::vector<vtime_t> out;
  for (const TraceLine& l : dev.trace()) {
    if (l.channel == channel && l.payload.rfind(prefix, 0) == 0) out.push_back(l.time);
  }
  return out;
}

void connect_now(Device& dev) {
  central().connect();
  ASSERT_TRUE(dev.run_until([] { return central().discovered(); }, 3 * kSec));
}

// Connects and bonds by passkey (a central that types what the device displays).
void bond(Device& dev) {
  connect_now(dev);
  PairOptions p;
  p.io = BLE_GAP_IO_CAPS_KEYBOARD_ONLY;
  p.mitm = true;
  p.bond = true;
  central().pair(p);
  dev.run_for(2 * kSec);
  ASSERT_TRUE(central().paired());
}

}  // namespace

// ---------------------------------------------------------------- discovery

// The table has a Battery Service with a CCCD of its own before the NUS, and TX before RX: the
// central finds RX and the TX CCCD by their UUIDs, not by where the NUS module puts them.
TEST(CentralDiscovery, FindsTheNusByItsUuidsWhereverTheTableHasIt) {
  Device dev("gatt_image_0");
  dev.run_for(200 * kMs);
  central().connect();
  // Given before the link is up, done once the table is known.
  central().notify(true);
  central().write("hi");
  dev.run_for(1 * kSec);
  auto ble = dev.trace_payloads("ble");
  EXPECT_TRUE(has(ble, "discovered services=4 characteristics=7 descriptors=2")) << ::testing::PrintToString(ble);
  EXPECT_EQ(central().notifications(), std::vector<std::string>{"hi"});
  EXPECT_EQ(central().tx_cccd_handle(), central().rx_handle() - 2);  // TX value, its CCCD, RX declaration
  EXPECT_FALSE(dev.halted());
}

// Discovery takes a request and a response per step, one connection event each: the held write
// goes after it, not at the link's first event.
TEST(CentralDiscovery, TakesAirTimeAndHoldsTheAppUntilItEnds) {
  Device dev("gatt_image_0");
  dev.run_for(200 * kMs);
  ConnectOptions o;
  o.interval_ms = 50;
  central().connect(o);
  central().notify(true);
  central().write("x");
  dev.run_for(2 * kSec);
  vtime_t connected = time_of(dev, "ble", "connected");
  vtime_t discovered = time_of(dev, "ble", "discovered");
  vtime_t echoed = time_of(dev, "notify", "\"x\"");
  ASSERT_NE(discovered, kForever);
  // At ATT_MTU 23 this table takes 13 requests: services 2, characteristics 8 (3 of them ending
  // a list), descriptors 3. The first goes at the link's first event.
  EXPECT_GE(discovered - connected, 12 * 50 * kMs);
  EXPECT_LE(discovered - connected, 13 * 50 * kMs);
  // The CCCD write, the RX write and the notification: at least two more events.
  EXPECT_GE(echoed, discovered + 2 * 50 * kMs);
}

struct Unusable {
  const char* image;
  std::function<void()> act;
  const char* trace;  // what the central reports instead of doing it
};

void PrintTo(const Unusable& u, std::ostream* os) { *os << u.image << ": " << u.trace; }

class CentralRefuses : public ::testing::TestWithParam<Unusable> {};

// A table a phone cannot use fails in simulation: the central writes nothing the table does not
// offer and says why on the trace; what the table does offer still works.
TEST_P(CentralRefuses, WhatTheTableDoesNotOffer) {
  Device dev(GetParam().image);
  dev.run_for(200 * kMs);
  connect_now(dev);
  GetParam().act();
  dev.run_for(500 * kMs);
  EXPECT_TRUE(has(dev.trace_payloads("ble"), GetParam().trace)) << ::testing::PrintToString(dev.trace_payloads("ble"));
  EXPECT_TRUE(central().notifications().empty());
  EXPECT_EQ(central().writes_done(), 0);
  EXPECT_FALSE(dev.halted());
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CentralRefuses,
    ::testing::Values(Unusable{"gatt_image_1", [] { central().notify(true); }, "not-done notify-on reason=not-found"},
                      Unusable{"gatt_image_2", [] { central().write("x"); }, "not-done write reason=properties"},
                      Unusable{"gatt_image_3", [] { central().write("x"); }, "not-done write reason=not-found"},
                      Unusable{"gatt_image_3", [] { central().notify(true); }, "not-done notify-on reason=not-found"}));

TEST(CentralDiscovery, WriteCommandGoesWhereTheTableAllowsOnlyThat) {
  Device dev("gatt_image_2");
  dev.run_for(200 * kMs);
  connect_now(dev);
  central().notify(true);
  central().write("x", WriteKind::Command);
  dev.run_for(500 * kMs);
  EXPECT_EQ(central().notifications(), std::vector<std::string>{"x"});
}

// ---------------------------------------------------------------- privacy

TEST(CentralPrivacy, AesAndAddressHashMatchThePublishedVectors) {
  // FIPS-197 Appendix B.
  Block16 key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  Block16 in = {0x32, 0x43, 0xf6, 0xa8, 0x88, 0x5a, 0x30, 0x8d, 0x31, 0x31, 0x98, 0xa2, 0xe0, 0x37, 0x07, 0x34};
  Block16 out = {0x39, 0x25, 0x84, 0x1d, 0x02, 0xdc, 0x09, 0xfb, 0xdc, 0x11, 0x85, 0x97, 0x19, 0x6a, 0x0b, 0x32};
  EXPECT_EQ(aes128(key, in), out);
  // The Bluetooth Core standard's sample data for ah: IRK ec0234a3...0a397d9b, prand 708194.
  const uint8_t irk_be[16] = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                              0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};
  uint8_t irk[16];
  std::reverse_copy(irk_be, irk_be + 16, irk);
  EXPECT_EQ(smp_ah(irk, 0x708194), 0x0dfbaau);
  uint8_t addr[6];
  rpa_make(irk, 0x308194, addr);  // the two top bits of prand become 0b01
  const uint8_t expected[6] = {0xaa, 0xfb, 0x0d, 0x94, 0x81, 0x70};
  EXPECT_TRUE(std::equal(addr, addr + 6, expected));
  EXPECT_TRUE(rpa_resolves(irk, addr));
  addr[0] ^= 1;
  EXPECT_FALSE(rpa_resolves(irk, addr));
}

// A bonded phone comes back under a new resolvable private address: the peer manager resolves
// it with the IRK the phone gave at bonding, treats it as the bonded peer (asks for encryption)
// and gives the link the stored CCCDs, so notifications flow without a new CCCD write.
TEST(CentralPrivacy, BondedCentralIsRecognisedUnderEveryNewAddress) {
  Device dev("frametest_a");
  dev.run_for(500 * kMs);
  ASSERT_NO_FATAL_FAILURE(bond(dev));
  central().notify(true);
  dev.run_for(300 * kMs);
  std::vector<ble_gap_addr_t> seen{central().air_address()};
  for (int i = 0; i < 2; ++i) {
    central().disconnect();
    dev.run_for(500 * kMs);
    connect_now(dev);
    dev.run_for(500 * kMs);
    ble_gap_addr_t a = central().air_address();
    EXPECT_EQ(a.addr_type, BLE_GAP_ADDR_TYPE_RANDOM_PRIVATE_RESOLVABLE);
    EXPECT_TRUE(rpa_resolves(central().irk().data(), a.addr));
    for (const ble_gap_addr_t& old : seen) EXPECT_NE(std::memcmp(old.addr, a.addr, 6), 0);
    seen.push_back(a);
    EXPECT_TRUE(central().encrypted()) << "connection " << i + 2;
    size_t before = central().notifications().size();
    central().write("send back");
    dev.run_for(300 * kMs);
    ASSERT_EQ(central().notifications().size(), before + 1) << "connection " << i + 2;
    EXPECT_EQ(central().notifications().back(), "back");
  }
  std::string rtt = dev.rtt_text();
  size_t n = 0;
  for (size_t at = rtt.find("Connected to a previously bonded device."); at != std::string::npos;
       at = rtt.find("Connected to a previously bonded device.", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 2u);
  // The bond holds the identity address the phone distributed, not one of its private ones.
  auto bonds = bonds_in_flash();
  ASSERT_EQ(bonds.size(), 1u);
  EXPECT_EQ(std::memcmp(bonds[0].addr.addr, central().address().addr, 6), 0);
}

// Another phone's private address does not resolve to the bond; a phone without privacy connects
// with its identity address.
TEST(CentralPrivacy, OtherPhoneIsNotTakenForTheBondedOne) {
  Device dev("frametest_a");
  dev.run_for(500 * kMs);
  ASSERT_NO_FATAL_FAILURE(bond(dev));
  central().disconnect();
  dev.run_for(500 * kMs);

  central().new_identity();
  connect_now(dev);
  dev.run_for(500 * kMs);
  EXPECT_FALSE(central().encrypted());
  EXPECT_EQ(dev.rtt_text().find("Connected to a previously bonded device."), std::string::npos);
  central().disconnect();
  dev.run_for(500 * kMs);

  central().privacy(false);
  connect_now(dev);
  ble_gap_addr_t a = central().air_address();
  EXPECT_EQ(a.addr_type, BLE_GAP_ADDR_TYPE_RANDOM_STATIC);
  EXPECT_EQ(std::memcmp(a.addr, central().address().addr, 6), 0);
}

// ---------------------------------------------------------------- connection parameters

// The device asks 5 s after the connection and then every 30 s; a central that never answers
// leaves each request to the stack's 30 s procedure time-out, and after the third one the frame
// ends the link as unacceptable (0x3B).
TEST(CentralParams, RequestsLeftUnansweredEndTheLinkAfterTheThird) {
  Device dev("frametest_a");
  dev.run_for(500 * kMs);
  central().answer_params(ParamsAnswer::Ignore);
  ConnectOptions o;
  o.interval_ms = 100;  // outside the device's 20 to 75 ms
  central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return central().connected(); }, 2 * kSec));
  vtime_t t0 = time_of(dev, "ble", "connected");
  ASSERT_TRUE(dev.run_until([] { return !central().connected(); }, 200 * kSec));
  auto requests = times_of(dev, "ble", "params-requested");
  ASSERT_EQ(requests.size(), 3u);
  const vtime_t expected[3] = {5 * kSec, 65 * kSec, 125 * kSec};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(requests[i] - t0, expected[i] - 10 * kMs) << i;
    EXPECT_LE(requests[i] - t0, expected[i] + 10 * kMs) << i;
  }
  vtime_t ended = time_of(dev, "ble", "disconnected");
  EXPECT_GE(ended - t0, 185 * kSec - 10 * kMs);
  EXPECT_LE(ended - t0, 185 * kSec + 200 * kMs);
  EXPECT_EQ(central().disconnect_reason(), 0x3B);
  EXPECT_TRUE(times_of(dev, "ble", "params interval").empty());
  EXPECT_FALSE(dev.halted());
}

struct ParamsLine {
  const char* line;
  bool refused;
};

void PrintTo(const ParamsLine& l, std::ostream* os) { *os << "'" << l.line << "'" << (l.refused ? " refused" : " taken"); }

class CentralParamsRule : public ::testing::TestWithParam<ParamsLine> {};

// Supervision time-out > (1 + latency) * interval * 2, at the boundary and with defaults.
TEST_P(CentralParamsRule, ScenarioLineIsRefusedWithItsNumber) {
  std::string text = std::string("run 1s\n# parameters\n") + GetParam().line + "\n";
  try {
    parse_scenario(text);
    EXPECT_FALSE(GetParam().refused);
  } catch (const ScenarioError& e) {
    EXPECT_TRUE(GetParam().refused) << e.reason;
    EXPECT_EQ(e.line, 3);
    EXPECT_NE(e.reason.find("timeout must exceed"), std::string::npos) << e.reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, CentralParamsRule,
                         ::testing::Values(ParamsLine{"connect interval=100 timeout=200", true},
                                           ParamsLine{"connect interval=100 timeout=210", false},
                                           ParamsLine{"connect latency=66", true},   // 67 * 30 ms * 2 = 4020 ms
                                           ParamsLine{"connect latency=65", false},  // 3960 ms
                                           ParamsLine{"params interval=50 latency=3 timeout=400", true},
                                           ParamsLine{"params interval=50 latency=3 timeout=410", false}));

TEST(CentralParams, ApiRefusesALinkThatBreaksTheRule) {
  Device dev("gatt_image_0");
  dev.run_for(200 * kMs);
  ConnectOptions o;
  o.interval_ms = 100;
  o.timeout_ms = 200;
  central().connect(o);
  dev.run_for(500 * kMs);
  EXPECT_FALSE(central().connected());
  EXPECT_TRUE(has(dev.trace_payloads("ble"), "not-done connect reason=invalid"));
  connect_now(dev);
  central().params(50, 3, 400);
  dev.run_for(500 * kMs);
  EXPECT_TRUE(has(dev.trace_payloads("ble"), "not-done params reason=invalid"));
  EXPECT_TRUE(times_of(dev, "ble", "params interval").empty());
}

// ---------------------------------------------------------------- the capture

// Scan, connect, discovery, pairing, notifications, disconnect with the corvane image: no
// malformed packet, every handle an ATT read, write or notification names is one Wireshark
// learnt from the discovery, and the NUS characteristics go by their UUIDs.
TEST(CentralCapture, PhoneSessionDecodesWithEveryHandleNamed) {
  if (!have_tshark()) GTEST_SKIP() << "tshark is not installed";
  std::string path = temp_file("central_capture");
  ASSERT_FALSE(path.empty());
  {
    Device dev("corvane");
    ASSERT_TRUE(pcap_open(path));
    dev.run_for(1 * kSec);
    scanner().scan(true);
    ASSERT_NO_FATAL_FAILURE(bond(dev));
    central().notify(true);
    dev.run_for(1 * kSec);
    central().write("1");
    dev.run_for(2 * kSec);
    central().disconnect();
    dev.run_for(500 * kMs);
    pcap_close();
    ASSERT_FALSE(central().notifications().empty());
  }
  std::string text = shell_output(std::string("tshark -r ") + path + " -V 2>&1");
  std::string uses = shell_output(std::string("tshark -r ") + path +
                           " -Y 'btatt.opcode in {0x0a,0x12,0x52,0x16,0x1b,0x1d}' -T fields -e btatt.opcode"
                           " -e btatt.uuid128 -e _ws.col.Info 2>/dev/null");
  unlink(path.c_str());
  EXPECT_EQ(text.find("Malformed"), std::string::npos);
  int notifications = 0, rx_writes = 0;
  std::istringstream lines(uses);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("Unknown"), std::string::npos) << line;
    if (line.rfind("0x1b", 0) == 0) {
      ++notifications;
      EXPECT_NE(line.find("6e400003b5a3f393e0a9e50e24dcca9e"), std::string::npos) << line;
    }
    if (line.rfind("0x12", 0) == 0 && line.find("6e400002b5a3f393e0a9e50e24dcca9e") != std::string::npos) ++rx_writes;
  }
  EXPECT_GT(notifications, 0) << uses;
  EXPECT_EQ(rx_writes, 1) << uses;
  for (const char* what : {"SCAN_RSP", "CONNECT_IND", "Read By Group Type Response", "Nordic UART Service",
                           "Find Information Response", "Pairing Request", "LL_TERMINATE_IND"}) {
    EXPECT_NE(text.find(what), std::string::npos) << what;
  }
}
