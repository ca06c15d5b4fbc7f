// Pairing, bonding and the peer manager in simulation, through images with the two security
// profiles: A (passkey display, and a rule that ends links that are not MITM protected) and B
// (unauthenticated bonding, no security parameters from 1 s after boot on).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "sim/central.h"
#include "sim/device.h"
#include "sim/scenario.h"
#include "sim/softdevice.h"

using namespace sim;

namespace {

class Sec : public ::testing::Test {
 protected:
  void boot(const char* image) {
    dev_ = std::make_unique<Device>(image);
    dev().run_for(20 * kMs);
  }
  Device& dev() { return *dev_; }

  void connect() {
    central().connect();
    ASSERT_TRUE(dev().run_until([] { return central().connected(); }, 5 * kSec));
    dev().run_for(100 * kMs);
  }

  // Pairs and lets the result (and its flash writes) settle.
  void pair(PairOptions o) {
    central().pair(o);
    dev().run_for(3 * kSec);
  }

  std::vector<std::string> sec() { return dev().trace_payloads("sec"); }
  bool rtt_has(const std::string& text) { return dev().rtt_text().find(text) != std::string::npos; }
  bool sec_has(const std::string& line) {
    auto s = sec();
    return std::find(s.begin(), s.end(), line) != s.end();
  }
  std::string last_ble() { return dev().trace_payloads("ble").back(); }

  static PairOptions keyboard(bool bond = true) {
    PairOptions o;
    o.io = BLE_GAP_IO_CAPS_KEYBOARD_ONLY;
    o.mitm = true;
    o.bond = bond;
    return o;
  }
  static PairOptions just_works() {
    PairOptions o;
    o.bond = true;
    return o;
  }

  std::unique_ptr<Device> dev_;
};

struct ProcedureCase {
  bool bond;
  int procedure;
  size_t bonds;
};

void PrintTo(const ProcedureCase& c, std::ostream* os) {
  *os << (c.bond ? "bonding" : "pairing without bonding") << ", procedure " << c.procedure << ", " << c.bonds << " bonds";
}

class SecPasskey : public Sec, public ::testing::WithParamInterface<ProcedureCase> {};

TEST_P(SecPasskey, PairingShowsThePasskeyOnlyInTheLogAndSecuresTheLink) {
  boot("sec_image_a");
  connect();
  pair(keyboard(GetParam().bond));
  auto s = sec();
  // The device asks for security at once; the central pairs.
  EXPECT_EQ(s.front(), "request bond=1 mitm=1");
  auto shown = std::find_if(s.begin(), s.end(), [](const std::string& l) { return l.rfind("passkey ", 0) == 0; });
  ASSERT_NE(shown, s.end());
  std::string digits = shown->substr(8);
  EXPECT_EQ(digits.size(), 6u);
  EXPECT_TRUE(rtt_has("<info> app: Passkey: " + digits));
  EXPECT_TRUE(sec_has(std::string("paired mitm=1 bond=") + (GetParam().bond ? "1" : "0")));
  EXPECT_TRUE(rtt_has("<info> app: Link secured. Role: 1. conn_handle: 0, Procedure: " +
                      std::to_string(GetParam().procedure)));
  EXPECT_TRUE(rtt_has(GetParam().bond
                          ? "BLE_GAP_EVT_AUTH_STATUS: status=0x0 bond=0x1 lv4: 0 kdist_own:0x3 kdist_peer:0x3"
                          : "BLE_GAP_EVT_AUTH_STATUS: status=0x0 bond=0x0 lv4: 0 kdist_own:0x0 kdist_peer:0x0"));
  EXPECT_TRUE(central().connected());
  EXPECT_TRUE(central().encrypted());
  EXPECT_EQ(bonds_in_flash().size(), GetParam().bonds);
}

INSTANTIATE_TEST_SUITE_P(BondOrNot, SecPasskey,
                         ::testing::Values(ProcedureCase{true, 1, 1}, ProcedureCase{false, 2, 0}));

TEST_F(Sec, JustWorksPairingIsRefusedByTheMitmRuleAndItsBondDeleted) {
  boot("sec_image_a");
  connect();
  pair(just_works());
  EXPECT_TRUE(sec_has("paired mitm=0 bond=1"));
  EXPECT_TRUE(rtt_has("<info> app: Collector did not use MITM, disconnecting"));
  EXPECT_FALSE(central().connected());
  EXPECT_EQ(central().disconnect_reason(), 0x13);
  EXPECT_TRUE(bonds_in_flash().empty());
}

TEST_F(Sec, WrongPasskeyFailsThePairingAndTheLinkIsEnded) {
  boot("sec_image_a");
  connect();
  PairOptions o = keyboard();
  o.passkey = PairOptions::Passkey::Wrong;
  pair(o);
  EXPECT_TRUE(sec_has("failed status=0x84"));
  EXPECT_TRUE(rtt_has("BLE_GAP_EVT_AUTH_STATUS: status=0x84"));
  EXPECT_TRUE(rtt_has("<warning> peer_manager_handler: Disconnecting conn_handle 0."));
  EXPECT_EQ(central().disconnect_reason(), 0x13);
  EXPECT_TRUE(bonds_in_flash().empty());
}

TEST_F(Sec, PasskeyNeverTypedTimesOut) {
  boot("sec_image_a");
  connect();
  PairOptions o = keyboard();
  o.passkey = PairOptions::Passkey::Never;
  central().pair(o);
  dev().run_for(29 * kSec);
  EXPECT_TRUE(central().connected());
  dev().run_for(2 * kSec);
  EXPECT_TRUE(sec_has("failed status=0x01"));
  EXPECT_FALSE(central().connected());
}

TEST_F(Sec, BondedCentralEncryptsAtOnceAfterTheDeviceResets) {
  boot("sec_image_a");
  connect();
  pair(keyboard());
  ASSERT_EQ(bonds_in_flash().size(), 1u);
  central().write("reset");
  dev().run_for(5 * kSec);  // the central notices at its supervision time-out
  ASSERT_FALSE(central().connected());
  EXPECT_EQ(bonds_in_flash().size(), 1u);
  connect();
  dev().run_for(500 * kMs);
  EXPECT_TRUE(sec_has("encrypted"));
  EXPECT_TRUE(central().encrypted());
  EXPECT_TRUE(rtt_has("<info> app: Link secured. Role: 1. conn_handle: 0, Procedure: 0"));
  EXPECT_EQ(bonds_in_flash().size(), 1u);
}

TEST_F(Sec, StoredCccdOfABondedCentralComesBackAtItsNextConnection) {
  boot("sec_image_a");
  connect();
  pair(keyboard());
  central().notify(true);
  dev().run_for(200 * kMs);
  central().disconnect();
  dev().run_for(200 * kMs);
  connect();
  dev().run_for(500 * kMs);
  // No CCCD write on this link: the echo arrives all the same.
  central().write("again");
  dev().run_for(300 * kMs);
  ASSERT_FALSE(central().notifications().empty());
  EXPECT_EQ(central().notifications().back(), "again");
}

class SecRepairing : public Sec, public ::testing::WithParamInterface<const char*> {};

TEST_P(SecRepairing, BondedCentralThatForgotItsKeysCannotPairAgain) {
  bool profile_a = std::string(GetParam()) == "sec_image_a";
  boot(GetParam());
  connect();
  pair(profile_a ? keyboard() : just_works());
  ASSERT_EQ(bonds_in_flash().size(), 1u);
  central().disconnect();
  dev().run_for(2 * kSec);
  central().forget();
  connect();
  pair(profile_a ? keyboard() : just_works());
  EXPECT_TRUE(sec_has("failed status=0x85"));
  EXPECT_TRUE(rtt_has("BLE_GAP_EVT_AUTH_STATUS: status=0x85"));
  EXPECT_EQ(bonds_in_flash().size(), 1u);
  // Profile A's images end a link whose securing failed; the others keep it.
  EXPECT_EQ(central().connected(), !profile_a);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SecRepairing, ::testing::Values("sec_image_a", "sec_image_b"));

TEST_F(Sec, PairingAfterTheSecurityParametersAreGoneIsRefusedAndTheLinkStays) {
  boot("sec_image_b");
  dev().run_for(1500 * kMs);
  connect();
  pair(just_works());
  EXPECT_TRUE(sec_has("failed status=0x85"));
  EXPECT_TRUE(rtt_has("BLE_GAP_EVT_AUTH_STATUS: status=0x85 bond=0x0"));
  EXPECT_TRUE(bonds_in_flash().empty());
  ASSERT_TRUE(central().connected());
  EXPECT_FALSE(central().encrypted());
  central().notify(true);
  dev().run_for(200 * kMs);
  central().write("still here");
  dev().run_for(300 * kMs);
  ASSERT_FALSE(central().notifications().empty());
  EXPECT_EQ(central().notifications().back(), "still here");
}

TEST_F(Sec, CentralBondedBeforeTheLockEncryptsWithItsKeysAfterAReset) {
  boot("sec_image_b");
  connect();
  pair(just_works());
  ASSERT_TRUE(sec_has("paired mitm=0 bond=1"));
  central().write("reset");
  dev().run_for(5 * kSec);
  connect();
  dev().run_for(2 * kSec);
  // The device asks for no security of its own; the central encrypts when it wants to.
  auto s = sec();
  EXPECT_EQ(std::count_if(s.begin(), s.end(), [](const std::string& l) { return l.rfind("request", 0) == 0; }), 0);
  EXPECT_FALSE(central().encrypted());
  central().encrypt();
  dev().run_for(500 * kMs);
  EXPECT_TRUE(sec_has("encrypted"));
  EXPECT_TRUE(central().encrypted());
  EXPECT_TRUE(rtt_has("<info> peer_manager_handler: Connection secured: role: 1, conn_handle: 0x0, procedure: 0."));
}

TEST_F(Sec, SecureConnectionsKeyRequestThatNobodyAnswersStallsThePairing) {
  boot("sec_image_b");
  connect();
  PairOptions o = just_works();
  o.lesc = true;
  central().pair(o);
  dev().run_for(1 * kSec);
  EXPECT_TRUE(rtt_has("<info> app: BLE_GAP_EVT_LESC_DHKEY_REQUEST"));
  EXPECT_FALSE(central().paired());
  dev().run_for(30 * kSec);
  EXPECT_TRUE(sec_has("failed status=0x01"));
  EXPECT_TRUE(bonds_in_flash().empty());
  EXPECT_TRUE(central().connected());
}

TEST_F(Sec, FullStorageDeletesTheLowestRankedPeer) {
  boot("sec_image_a");
  ble_gap_addr_t first{};
  for (int i = 0; i < 80; ++i) {
    central().new_identity();
    if (i == 0) first = central().address();
    connect();
    central().pair(keyboard());
    ASSERT_TRUE(dev().run_until([] { return central().paired(); }, 5 * kSec)) << "pairing " << i;
    dev().run_for(300 * kMs);
    central().disconnect();
    dev().run_for(300 * kMs);
  }
  dev().run_for(2 * kSec);
  EXPECT_TRUE(rtt_has("<info> peer_manager_handler: Attempting to clean flash."));
  EXPECT_TRUE(rtt_has("<info> peer_manager_handler: Deleting lowest ranked peer (peer_id: 0)"));
  auto bonds = bonds_in_flash();
  ASSERT_FALSE(bonds.empty());
  EXPECT_LT(bonds.size(), 80u);
  auto has = [&bonds](const ble_gap_addr_t& a) {
    return std::any_of(bonds.begin(), bonds.end(),
                       [&a](const StoredBond& b) { return std::equal(a.addr, a.addr + 6, b.addr.addr); });
  };
  EXPECT_FALSE(has(first));
  EXPECT_TRUE(has(central().address()));
  EXPECT_FALSE(dev().halted());
}

TEST_F(Sec, GarbageCollectionAloneWinsBackTheSpaceOfReplacedRecords) {
  boot("sec_image_a");
  connect();
  pair(keyboard());
  // Every change of the bonded central's CCCD replaces its stored copy.
  for (int i = 0; i < 700; ++i) {
    central().notify(i % 2 == 0);
    dev().run_for(70 * kMs);
  }
  dev().run_for(1 * kSec);
  EXPECT_TRUE(rtt_has("<info> peer_manager_handler: Attempting to clean flash."));
  EXPECT_FALSE(rtt_has("Deleting lowest ranked peer"));
  EXPECT_EQ(bonds_in_flash().size(), 1u);
  EXPECT_FALSE(dev().halted());
}

TEST(SecScenario, BondIsInUseAfterTheDeviceResets) {
  std::ifstream in(std::string(SEC_TEST_DIR) + "/bond_across_reset.scenario");
  std::stringstream text;
  text << in.rdbuf();
  auto steps = parse_scenario(text.str());
  Device dev("sec_image_a");
  for (auto& step : steps) step.action(dev);
  std::vector<std::string> lines;
  for (const TraceLine& l : dev.trace()) {
    if (l.channel == "sec" || l.payload == "reset reason=system-reset") lines.push_back(l.channel + " " + l.payload);
  }
  auto at = [&lines](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(), [&prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  auto paired = at("sec paired mitm=1 bond=1");
  auto reset = at("sys reset reason=system-reset");
  auto encrypted = at("sec encrypted");
  ASSERT_NE(paired, lines.end());
  ASSERT_NE(reset, lines.end());
  ASSERT_NE(encrypted, lines.end());
  EXPECT_LT(paired, reset);
  EXPECT_LT(reset, encrypted);
  EXPECT_EQ(bonds_in_flash().size(), 1u);
}

TEST_F(Sec, UnexpectedPeerManagerErrorIsFatalAfterItsLogEntry) {
  boot("sec_image_a");
  connect();
  sd::sec_params_reply_fault = NRF_ERROR_INTERNAL;
  central().pair(keyboard());
  dev().run_for(500 * kMs);
  ASSERT_TRUE(dev().halted());
  EXPECT_EQ(dev().halt_info().code, static_cast<uint32_t>(NRF_ERROR_INTERNAL));
  EXPECT_TRUE(rtt_has("<error> peer_manager_handler: Asserting."));
}

}  // namespace
