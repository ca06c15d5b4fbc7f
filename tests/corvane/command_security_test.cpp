// Both signal units take the app's commands only over a link encrypted with MITM protection: the
// stack refuses a command written over any other link with Insufficient Authentication, so the
// app learns that it did not arrive (and a phone pairs), and the unit does nothing with it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "signal_unit_world.h"
#include "sim/central.h"
#include "sim/device.h"

namespace {

using namespace signal_unit;

struct Unit {
  const char* name;
  const char* image;
  const char* command;
  const char* line;  // what the command prints
};

void PrintTo(const Unit& u, std::ostream* os) { *os << u.image; }

class SignalUnitCommandSecurity : public ::testing::TestWithParam<Unit> {};

TEST_P(SignalUnitCommandSecurity, CommandOfALinkWithoutMitmIsRefusedUntilPaired) {
  const Unit& u = GetParam();
  sim::Device dev(u.image);
  dev.run_for(1500 * kMs);
  connect(dev);  // never answers the unit's security request
  notify_on(dev);
  size_t from = uart::mark(dev);

  sim::central().write(u.command);
  sim::central().write(u.command, sim::WriteKind::Command);
  dev.run_for(1 * kSec);
  EXPECT_EQ(sim::central().writes_refused(), 1);
  EXPECT_EQ(sim::central().last_write_error(), 0x05);
  EXPECT_EQ(count_of(lines_since(dev, from), u.line), 0u);

  pair_with_passkey(dev);
  int done = sim::central().writes_done();
  sim::central().write(u.command);
  EXPECT_TRUE(uart::wait_line(dev, u.line, from, 1 * kSec));
  EXPECT_EQ(sim::central().writes_done(), done + 1);
  EXPECT_EQ(sim::central().writes_refused(), 1);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, SignalUnitCommandSecurity,
                         ::testing::Values(Unit{"Corvane", "corvane", "1", "Left_Led Start\n"},
                                           Unit{"CorvaneLite", "corvane-lite", "0", "Center_Led OFF\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Just Works pairing encrypts the link without MITM protection, and the unit ends that link
// as soon as it learns so. A command written in between, over the encrypted link, is refused
// as well, and does none of its work.
class SignalUnitJustWorks : public ::testing::TestWithParam<Unit> {};

TEST_P(SignalUnitJustWorks, CommandBetweenEncryptionAndTheLinksEndIsRefused) {
  const Unit& u = GetParam();
  sim::Device dev(u.image);
  dev.run_for(1500 * kMs);
  connect(dev);
  notify_on(dev);
  size_t from = uart::mark(dev);
  size_t tones = dev.trace_payloads("buzzer").size();

  sim::PairOptions o;
  o.io = BLE_GAP_IO_CAPS_NONE;
  o.bond = true;
  sim::central().pair(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().encrypted(); }, 5 * kSec));
  ASSERT_TRUE(sim::central().connected());
  sim::central().write(u.command);
  ASSERT_TRUE(dev.run_until([] { return !sim::central().connected(); }, 5 * kSec));
  dev.run_for(1 * kSec);

  EXPECT_EQ(sim::central().disconnect_reason(), 0x13);
  EXPECT_EQ(sim::central().writes_done(), 0);
  EXPECT_EQ(sim::central().writes_refused(), 1);
  EXPECT_EQ(sim::central().last_write_error(), 0x05);
  EXPECT_EQ(count_of(lines_since(dev, from), u.line), 0u);
  // The unit's own tones: none but the start-up beep before the mark; a command's would follow.
  EXPECT_EQ(dev.trace_payloads("buzzer").size(), tones);
  EXPECT_FALSE(dev.halted());
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, SignalUnitJustWorks,
                         ::testing::Values(Unit{"Corvane", "corvane", "1", "Left_Led Start\n"},
                                           Unit{"CorvaneLite", "corvane-lite", "1", "Center_Led ON\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
