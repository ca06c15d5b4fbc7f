// The signal units' reports on a link whose stack takes one notification per connection event,
// the least the stack guarantees: what each report loses is seen, and bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/analog.h"
#include "sim/central.h"
#include "sim/device.h"
#include "sim/mpu6050.h"
#include "signal_unit_world.h"

namespace {

using sim::kMs;
using sim::kSec;

void connect_with_queue_of_one(sim::Device& dev, double timeout_ms = 4000) {
  sim::ConnectOptions o;
  o.queue = 1;
  o.timeout_ms = timeout_ms;
  sim::central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 1 * kSec));
  signal_unit::pair_with_passkey(dev);
  signal_unit::notify_on(dev);
}

// The axis texts carry no mark of their axis, so the app takes them in turn. Each is sent again
// until the stack's queue takes it: every pass delivers x, y and z, in this order.
TEST(CorvaneQueueOfOne, EveryPassDeliversTheThreeAxesInOrder) {
  sim::Device dev("corvane");
  sim::analog().set_battery(1.05);  // between the display's bands: no report word
  dev.run_for(1500 * kMs);
  sim::Mpu6050::get().set_accel(8192, 16384, -8192);
  connect_with_queue_of_one(dev);
  size_t before = sim::central().notifications().size();
  dev.run_for(5 * kSec);
  EXPECT_FALSE(dev.halted());
  const std::vector<std::string>& got = sim::central().notifications();
  std::vector<std::string> since(got.begin() + static_cast<long>(before), got.end());
  // From the first x on; the last pass may still be under way.
  auto first = std::find(since.begin(), since.end(), "1.00");
  ASSERT_LT(std::distance(since.begin(), first), 3);
  std::vector<std::string> from_x(first, since.end());
  EXPECT_GE(from_x.size(), 12u);
  EXPECT_LE(from_x.size(), 18u);
  const std::string axes[] = {"1.00", "2.00", "-1.00"};
  for (size_t i = 0; i < from_x.size(); ++i) EXPECT_EQ(from_x[i], axes[i % 3]) << "text " << i;
}

// Without notifications the texts are dropped as before, and the passes go on a second apart.
TEST(CorvaneQueueOfOne, NotificationsOffStillDropTheAxesAndThePassesGoOn) {
  sim::Device dev("corvane");
  sim::analog().set_battery(1.05);
  dev.run_for(1500 * kMs);
  sim::ConnectOptions o;
  o.queue = 1;
  sim::central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 1 * kSec));
  signal_unit::pair_with_passkey(dev);
  sim::vtime_t t = dev.now();
  dev.run_for(5 * kSec);
  EXPECT_FALSE(dev.halted());
  EXPECT_TRUE(sim::central().notifications().empty());
  int reads = 0;
  for (const sim::TraceLine& l : dev.trace()) {
    if (l.time >= t && l.channel == "i2c" && l.payload.rfind("write addr=0x68 3b", 0) == 0) ++reads;
  }
  EXPECT_GE(reads, 2 * 4);  // two reads a pass
}

// A central that vanishes while an axis waits for room: the supervision time-out (500 ms here)
// ends the link, which ends the retries as no link, and the unit advertises and reports again.
TEST(CorvaneQueueOfOne, CentralVanishingWhileAnAxisWaitsEndsTheRetries) {
  sim::Device dev("corvane");
  sim::analog().set_battery(1.05);
  dev.run_for(1500 * kMs);
  connect_with_queue_of_one(dev, 500);
  size_t before = sim::central().notifications().size();
  ASSERT_TRUE(dev.run_until([&] { return sim::central().notifications().size() > before; }, 2 * kSec));
  sim::central().vanish();
  dev.run_for(2 * kSec);
  EXPECT_FALSE(dev.halted());
  EXPECT_TRUE(dev.run_until([] { return sim::scanner().scan(false).has_value(); }, 2 * kSec));
  signal_unit::reconnect_bonded(dev);
  signal_unit::notify_on(dev);
  before = sim::central().notifications().size();
  EXPECT_TRUE(dev.run_until([&] { return sim::central().notifications().size() >= before + 3; }, 3 * kSec));
}

// "TEST" goes out once a main-loop pass, and a pass ends in sleep: one notification waits at
// most, so a queue of one loses none of them.
size_t test_texts_in_three_seconds(int queue) {
  sim::Device dev("corvane-lite");
  dev.run_for(1500 * kMs);
  sim::ConnectOptions o;
  o.queue = queue;
  sim::central().connect(o);
  EXPECT_TRUE(dev.run_until([] { return sim::central().connected(); }, 1 * kSec));
  signal_unit::notify_on(dev);
  size_t before = sim::central().notifications().size();
  dev.run_for(3 * kSec);
  EXPECT_FALSE(dev.halted());
  const std::vector<std::string>& got = sim::central().notifications();
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](const std::string& s) { return s == std::string("TEST\0", 5); }));
  return got.size() - before;
}

TEST(CorvaneLiteQueueOfOne, EveryPassesTestTextArrives) {
  size_t at_one = test_texts_in_three_seconds(1);
  EXPECT_GE(at_one, 2u);
  EXPECT_EQ(at_one, test_texts_in_three_seconds(0));
}

}  // namespace
