// The signal units when a link ends under a call the unit makes for it: the unit's own
// disconnect gesture just before the parameter request, and corvane-lite's blocking sweep
// holding back a PHY request of a central that leaves meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "signal_unit_world.h"
#include "sim/central.h"
#include "sim/device.h"

namespace {

using namespace signal_unit;

// The unit advertises again, takes a new central and notifies it.
void expect_serves_the_next_central(sim::Device& dev) {
  ASSERT_FALSE(dev.halted()) << "halted with code " << dev.halt_info().code << " at " << dev.halt_info().file << ":"
                             << dev.halt_info().line;
  ASSERT_TRUE(dev.run_until([] { return sim::scanner().scan(false).has_value(); }, 2 * kSec));
  connect(dev);
  size_t before = sim::central().notifications().size();
  notify_on(dev);
  EXPECT_TRUE(dev.run_until([&] { return sim::central().notifications().size() > before; }, 3 * kSec));
  EXPECT_FALSE(dev.halted());
}

sim::vtime_t time_of(const sim::Device& dev, const std::string& channel, const std::string& payload) {
  for (const sim::TraceLine& l : dev.trace()) {
    if (l.channel == channel && l.payload == payload) return l.time;
  }
  return sim::kForever;
}

// The first parameter request of a 100 ms link is due 5 s after the connection. The button
// handler takes the release 50 ms late and beeps 200 ms before it asks for the disconnection, so
// the request, held back behind the handler, is made for a link the stack is already ending.
TEST(SignalUnitLinkEnd, DisconnectGestureJustBeforeTheParameterRequest) {
  sim::Device dev("corvane");
  dev.run_for(1500 * kMs);
  sim::central().refuse_params(true);
  sim::ConnectOptions o;
  o.interval_ms = 100;
  sim::central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 1 * kSec));
  sim::vtime_t request_at = time_of(dev, "ble", "connected handle=0 interval=100ms") + 5 * kSec;
  size_t from = uart::mark(dev);

  dev.run_for(request_at - 150 * kMs - 1500 * kMs - dev.now());
  dev.press(1500 * kMs);
  ASSERT_TRUE(dev.run_until([] { return !sim::central().connected(); }, 1 * kSec)) << dev.halt_info().code;
  EXPECT_EQ(sim::central().disconnect_reason(), 0x13);
  dev.run_for(500 * kMs);
  EXPECT_EQ(count_of(lines_since(dev, from), "Disconnected pairing!\n"), 1u);

  sim::central().refuse_params(false);
  expect_serves_the_next_central(dev);
}

// The sweep blocks the event interrupt for 9 s: the central's PHY request and the end of its
// link both wait behind it.
TEST(SignalUnitLinkEnd, PhyRequestDuringTheLiteSweepThenThePhoneLeaves) {
  sim::Device dev("corvane-lite");
  dev.run_for(300 * kMs);
  app_session(dev);
  size_t from = uart::mark(dev);

  sim::central().write("2");
  dev.run_for(500 * kMs);
  sim::central().phy();
  dev.run_for(200 * kMs);
  sim::central().disconnect();
  ASSERT_TRUE(dev.run_until([] { return !sim::central().connected(); }, 1 * kSec));
  ASSERT_TRUE(uart::wait_line(dev, "Disconnected\n", from, 10 * kSec)) << dev.halt_info().code;

  expect_serves_the_next_central(dev);
}

}  // namespace
