// The buzzer tone generator in both sets of per-image differences: the idle level, tone
// lengths, the period change that ends enabled or not, and the wave the VCD shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devio/image/devio_commands.h"
#include "periph/mailbox.h"
#include "sim/device.h"
#include "sim/gpio.h"
#include "sim/vcd.h"
#include "timing.h"

namespace {

using sim::kMs;
using sim::kUs;

class Buzzer : public ::testing::Test {
 protected:
  sim::Device dev{"devio_enabling"};
  Mailbox mb{dev};
  static constexpr int kPin = 11;

  void SetUp() override {
    mb.call(CMD_SETUP);
    mb.call(CMD_PWM_INIT);
  }
  const std::vector<sim::Waveform>& waves() { return sim::gpio().waveforms(); }
};

TEST_F(Buzzer, AfterInitThePinIsHighAndSilent) {
  EXPECT_EQ(dev.pin(kPin), 1);
  EXPECT_TRUE(waves().empty());
  EXPECT_TRUE(dev.trace_payloads("buzzer").empty());
}

TEST_F(Buzzer, AToneOf0msSetsTheDutyAndEndsAtOnceWithThePinHigh) {
  mb.call(CMD_TONE, {0});
  ASSERT_EQ(waves().size(), 1u);
  EXPECT_LT(waves()[0].end - waves()[0].start, 10 * kUs);
  EXPECT_EQ(dev.pin(kPin), 1);
  EXPECT_EQ(dev.trace_payloads("buzzer"), (std::vector<std::string>{"on period=1500us", "off"}));
}

TEST_F(Buzzer, EveryToneEndsHighAndTheEnableAfterItKeepsThePinHigh) {
  for (int i = 0; i < 2; ++i) {
    mb.call(CMD_TONE, {200});
    EXPECT_EQ(dev.pin(kPin), 1);
    mb.call(CMD_PWM_ENABLE);
    dev.run_for(5 * kMs);
    EXPECT_EQ(dev.pin(kPin), 1);
  }
  EXPECT_EQ(waves().size(), 2u);
  // A tone played from the main thread is followed by the ready callback's log entry.
  auto rtt = dev.rtt_lines();
  ASSERT_GE(rtt.size(), 2u);
  EXPECT_EQ(rtt[0], "<info> app: pwm_play_buzzer_duration =>");
  EXPECT_EQ(rtt[1], "<info> app: pwm_ready_callback =>");
}

TEST_F(Buzzer, ChangingThePeriodTo500usGives200msOfA2kHzSquareWave) {
  std::string path = ::testing::TempDir() + "buzzer.vcd";
  ASSERT_TRUE(sim::vcd_open(path));
  mb.call(CMD_CHANGE_FREQUENCY, {500});
  mb.call(CMD_TONE, {200});
  ASSERT_EQ(waves().size(), 1u);
  const sim::Waveform& w = waves()[0];
  EXPECT_EQ(w.pin, kPin);
  EXPECT_EQ(w.period, 500 * kUs);
  EXPECT_EQ(w.low_part, 250 * kUs);
  EXPECT_NEAR(static_cast<double>(w.end - w.start) / kMs, 200.0, 0.01);
  EXPECT_EQ(dev.trace_payloads("buzzer").front(), "on period=500us");

  // The VCD expands it into its edges: a falling edge every 500 us, low for 250 us.
  ASSERT_TRUE(sim::vcd_close());
  std::ifstream in(path);
  std::string line, id;
  while (std::getline(in, line)) {
    if (line.find("P0_11") != std::string::npos) {
      std::istringstream(line.substr(std::string("$var wire 1 ").size())) >> id;
    }
    if (line == "$enddefinitions $end") break;
  }
  ASSERT_FALSE(id.empty());
  unsigned long long t = 0, fall = 0, prev_fall = 0, low_ns = 0;
  int periods = 0;
  while (std::getline(in, line)) {
    if (line[0] == '#') {
      t = std::stoull(line.substr(1)) * 100;  // ns, at 100 ns a tick
    } else if (line == "0" + id) {
      if (prev_fall) {
        EXPECT_EQ(t - prev_fall, 500000u);
        ++periods;
      }
      prev_fall = fall = t;
    } else if (line == "1" + id && fall) {
      low_ns = t - fall;
      if (periods > 0 && periods < 390) {
        EXPECT_EQ(low_ns, 250000u);
      }
    }
  }
  EXPECT_EQ(periods, 400);
  std::remove(path.c_str());
}

// A duty change is applied two periods after it is made; a tone that comes before then waits
// for it instead of keeping the other duty.
TEST_F(Buzzer, AToneRightAfterADutyChangeWaitsForItAndSoundsAtHalfDuty) {
  mb.call(CMD_PWM_ENABLE);
  ASSERT_EQ(mb.call(CMD_DUTY, {25}), 0u);
  mb.call(CMD_TONE, {200});
  ASSERT_EQ(waves().size(), 2u);
  EXPECT_EQ(waves()[0].low_part, 375 * kUs);
  const sim::Waveform& tone = waves()[1];
  EXPECT_EQ(tone.low_part, 750 * kUs);
  EXPECT_TRUE(timing::apart(waves()[0].start, tone.start, 2 * 1500 * kUs));
  EXPECT_TRUE(timing::apart(tone.start, tone.end, 200 * kMs));
}

TEST(BuzzerThatStaysDisabled, AToneWithoutAnEnableIsSilentButWaitsItsFullLength) {
  sim::Device dev{"devio_disabling"};
  Mailbox mb{dev};
  mb.call(CMD_SETUP);
  mb.call(CMD_PWM_INIT);
  mb.call(CMD_CHANGE_FREQUENCY, {1500});
  uint32_t before = mb.call(CMD_NOW);
  mb.call(CMD_TONE, {200});
  uint32_t after = mb.call(CMD_NOW);
  EXPECT_NEAR((after - before) * 1000.0 / 16384, 200.0, 0.5);
  EXPECT_TRUE(sim::gpio().waveforms().empty());
  EXPECT_EQ(dev.pin(25), 1);

  mb.call(CMD_PWM_ENABLE);
  mb.call(CMD_TONE, {200});
  EXPECT_EQ(dev.trace_payloads("buzzer"), (std::vector<std::string>{"on period=1500us", "off"}));
}

TEST(BuzzerNeverInitialised, AToneTripsThePlatformAssertion) {
  sim::Device dev{"devio_enabling"};
  Mailbox mb{dev};
  mb.post(CMD_TONE, {200});
  dev.run_for(10 * kMs);
  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, 0xDEADBEEFu);
}

}  // namespace
