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

void connect_with_queue_of_one(sim::Device& dev) {
  sim::ConnectOptions o;
  o.queue = 1;
  sim::central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 1 * kSec));
  signal_unit::pair_with_passkey(dev);
  signal_unit::notify_on(dev);
}

// The three axes go out back to back every second: only the first of them arrives.
TEST(CorvaneQueueOfOne, EachAxisReportDeliversItsFirstAxisOnly) {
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
  EXPECT_GE(since.size(), 4u);
  EXPECT_LE(since.size(), 6u);
  EXPECT_TRUE(std::all_of(since.begin(), since.end(), [](const std::string& s) { return s == "1.00"; }));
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
