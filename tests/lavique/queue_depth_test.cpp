// The battery report on a link whose stack takes one notification per connection event, the
// least the stack guarantees: the report's four texts go out back to back, so only the first
// of each report arrives; the rest are the loss the report accepts, and nothing halts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/analog.h"
#include "sim/central.h"
#include "sim/device.h"

namespace {

using sim::kMs;
using sim::kSec;

class BatteryReportQueueOfOne : public ::testing::TestWithParam<const char*> {};

TEST_P(BatteryReportQueueOfOne, OnlyEachReportsFirstTextArrives) {
  sim::Device dev(GetParam());
  sim::analog().queue_counts(0, {600, 600, 600, 600, 600, 574, 574, 574, 574, 574});
  dev.run_for(300 * kMs);
  sim::ConnectOptions o;
  o.queue = 1;
  sim::central().connect(o);
  dev.run_for(200 * kMs);
  sim::central().notify(true);
  dev.run_for(20 * kSec);  // two reports
  EXPECT_FALSE(dev.halted());
  EXPECT_TRUE(sim::central().connected());
  EXPECT_EQ(sim::central().notifications(), (std::vector<std::string>{"Battery_ADC :730", "Battery_ADC :699"}));
}

INSTANTIATE_TEST_SUITE_P(Images, BatteryReportQueueOfOne, ::testing::Values("lavique", "lavique-lite"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "lavique" ? std::string("Lavique") : std::string("LaviqueLite");
                         });

}  // namespace
