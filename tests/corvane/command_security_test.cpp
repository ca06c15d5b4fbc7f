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

}  // namespace
