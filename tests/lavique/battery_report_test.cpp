// The battery report that lavique and lavique-lite share, driven through both images: five
// samples every 10 s become the level, "Charging..", the percentage and the level word.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/analog.h"
#include "sim/central.h"
#include "sim/device.h"
#include "timing.h"

namespace {

using sim::kMs;
using sim::kSec;
using Texts = std::vector<std::string>;

constexpr int kBatteryInput = 0;  // AIN0

const std::string kCharging("Charging..\0", 11);
const std::string kOver75("over 75\0", 8);
const std::string kOver50("over 50\0", 8);
const std::string kUnder50("under 50\0", 9);

struct Report {
  const char* name;
  std::vector<int16_t> samples;
  Texts expected;
};

void PrintTo(const Report& v, std::ostream* os) { *os << v.name; }

// The notifications of the first report, with a central that listens from the start.
Texts first_report(const std::string& image, const std::vector<int16_t>& samples) {
  sim::Device dev(image);
  sim::analog().queue_counts(kBatteryInput, samples);
  dev.run_for(300 * kMs);
  sim::central().connect();
  dev.run_for(200 * kMs);
  sim::central().notify(true);
  dev.run_for(10 * kSec);
  EXPECT_FALSE(dev.halted());
  return sim::central().notifications();
}

class BatteryReport : public ::testing::TestWithParam<std::tuple<const char*, Report>> {};

TEST_P(BatteryReport, SendsLevelChargingPercentageAndWord) {
  const char* image = std::get<0>(GetParam());
  const Report& r = std::get<1>(GetParam());
  EXPECT_EQ(first_report(image, r.samples), r.expected);
}

const Report kReports[] = {
    {"Samples600", {600, 600, 600, 600, 600}, {"Battery_ADC :730", kCharging, "87%", kOver75}},
    {"Samples590", {590, 590, 590, 590, 590}, {"Battery_ADC :718", kCharging, "72%", kOver50}},
    {"Samples574", {574, 574, 574, 574, 574}, {"Battery_ADC :699", kCharging, "48%", kUnder50}},
    {"Samples576", {576, 576, 576, 576, 576}, {"Battery_ADC :701", kCharging, "51%", kOver50}},
    {"MixedSamples", {600, 601, 599, 600, 602}, {"Battery_ADC :731", kCharging, "88%", kOver75}},
    // Level and percentage boundaries: the level rests on the sum of the five samples.
    {"Level659ClampsToZero", {541, 541, 541, 541, 541}, {"Battery_ADC :659", kCharging, "0%", kUnder50}},
    {"Level660", {542, 542, 542, 542, 541}, {"Battery_ADC :660", kCharging, "0%", kUnder50}},
    {"Level661", {543, 543, 543, 542, 542}, {"Battery_ADC :661", kCharging, "1%", kUnder50}},
    {"Level699", {574, 574, 574, 574, 573}, {"Battery_ADC :699", kCharging, "48%", kUnder50}},
    {"Level700", {575, 575, 575, 574, 574}, {"Battery_ADC :700", kCharging, "50%", kOver50}},
    {"Level719", {591, 591, 591, 590, 590}, {"Battery_ADC :719", kCharging, "73%", kOver50}},
    {"Level720", {592, 592, 591, 591, 591}, {"Battery_ADC :720", kCharging, "75%", kOver75}},
    {"Level740", {608, 608, 607, 607, 607}, {"Battery_ADC :740", kCharging, "100%", kOver75}},
    {"Level800ClampsTo100", {657, 657, 657, 657, 657}, {"Battery_ADC :800", kCharging, "100%", kOver75}},
    // The input at ground reads a little below zero; the level keeps its sign.
    {"NegativeLevel", {-1, -1, -1, -1, -1}, {"Battery_ADC :-1", kCharging, "0%", kUnder50}},
    {"GroundedInput", {0, 0, 0, 0, 0}, {"Battery_ADC :0", kCharging, "0%", kUnder50}},
};

INSTANTIATE_TEST_SUITE_P(
    Levels, BatteryReport, ::testing::Combine(::testing::Values("lavique", "lavique-lite"), ::testing::ValuesIn(kReports)),
    [](const ::testing::TestParamInfo<std::tuple<const char*, Report>>& info) {
      std::string image = std::get<0>(info.param);
      return (image == "lavique" ? std::string("Lavique_") : std::string("LaviqueLite_")) + std::get<1>(info.param).name;
    });

class BatteryReportLink : public ::testing::TestWithParam<const char*> {};

// The report runs every 10 s whatever the link: without a central and with notifications off
// the texts are lost, nothing halts, and the next report is the next buffer's.
TEST_P(BatteryReportLink, ReportsWithoutLinkOrNotificationsAreDropped) {
  sim::Device dev(GetParam());
  sim::analog().queue_counts(kBatteryInput, {600, 600, 600, 600, 600, 590, 590, 590, 590, 590, 574, 574, 574, 574, 574});
  dev.run_for(10500 * kMs);  // first report, no central
  sim::central().connect();
  dev.run_for(10 * kSec);  // second report, notifications off
  EXPECT_TRUE(sim::central().notifications().empty());
  sim::central().notify(true);
  dev.run_for(10 * kSec);  // third report
  EXPECT_FALSE(dev.halted());
  EXPECT_EQ(sim::central().notifications(), (Texts{"Battery_ADC :699", kCharging, "48%", kUnder50}));
}

// The sends of a report go out at the link's next connection event, so a short interval bounds
// how late each arrives.
TEST_P(BatteryReportLink, ReportsComeTenSecondsApart) {
  sim::Device dev(GetParam());
  sim::ConnectOptions fast;
  fast.interval_ms = 7.5;
  sim::central().connect(fast);
  sim::central().notify(true);
  dev.run_for(41 * kSec);
  std::vector<sim::vtime_t> reports;
  for (const sim::TraceLine& l : dev.trace()) {
    if (l.channel == "notify" && l.payload.rfind("\"Battery_ADC :", 0) == 0) reports.push_back(l.time);
  }
  ASSERT_EQ(reports.size(), 4u);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_TRUE(timing::apart(reports[i - 1], reports[i], 10 * kSec, 7500 * sim::kUs)) << "report " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, BatteryReportLink, ::testing::Values("lavique", "lavique-lite"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "lavique" ? std::string("Lavique") : std::string("LaviqueLite");
                         });

}  // namespace
