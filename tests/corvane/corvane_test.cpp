// The corvane image through the world: start-up, the sweeps, centre blink and crash alarm on the
// LED row, the app commands, the battery display and report, the button gestures and hold
// counter, the accelerometer report and the security rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ble_gap.h"
#include "nrf_error.h"
#include "signal_unit_world.h"
#include "sim/analog.h"
#include "sim/central.h"
#include "sim/device.h"
#include "sim/gpio.h"
#include "sim/mpu6050.h"
#include "timing.h"

namespace {

using namespace signal_unit;
using sim::Drive;
using sim::kRtcTick;
using sim::kUs;

constexpr int kChargingPin = 12;
constexpr int kBatteryAin = 1;
constexpr int kButtonLed = 19;
constexpr int kPairingLed = 17;

// The signal row from left to right: 22, 23, 24, 20, 18.
using Row = std::vector<int>;

class Corvane : public ::testing::Test {
 protected:
  sim::Device dev{"corvane"};

  // A battery between the display's two bands sends no report word, and the charging input
  // left open (it reads as charging) keeps the display off the row and the UART after its
  // first pass, so that only what a test does shows.
  void boot_quiet() {
    sim::analog().set_battery(1.05);
    dev.run_for(1500 * kMs);
  }

  // A quiet unit in the app's session whose sweep of `cmd` has reached tick `ticks`; returns the
  // mark from before the command.
  size_t sweep_to_tick(const std::string& cmd, int ticks) {
    boot_quiet();
    app_session(dev);
    size_t from = mark();
    command(cmd);
    EXPECT_TRUE(wait_line("LED Count : " + std::to_string(ticks) + " \n", from, (ticks + 1) * 500 * kMs));
    return from;
  }

  Row row() const { return {dev.pin(22), dev.pin(23), dev.pin(24), dev.pin(20), dev.pin(18)}; }

  size_t mark() const { return uart::mark(dev); }

  void command(const std::string& text) { sim::central().write(text); }

  // Runs until `line` has been printed since `from` (at most `limit`).
  bool wait_line(const std::string& line, size_t from, sim::vtime_t limit) {
    return uart::wait_line(dev, line, from, limit);
  }

  std::vector<std::string> buzzer_since(size_t from) const {
    std::vector<std::string> all = dev.trace_payloads("buzzer");
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }

  // The last tone of the buzzer with this period (in us).
  const sim::Waveform& tone_of(sim::vtime_t period_us) const {
    const std::vector<sim::Waveform>& all = sim::gpio().waveforms();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->period == period_us * sim::kUs) return *it;
    }
    ADD_FAILURE() << "no tone of " << period_us << " us";
    return all.front();
  }

  // When sweep tick `n` since `from` printed its count (its first byte left the pin).
  sim::vtime_t tick_time(int n, size_t from) const {
    std::vector<uart::Line> l = uart::find(dev, "LED Count : " + std::to_string(n) + " \n", from);
    EXPECT_FALSE(l.empty()) << "tick " << n;
    return l.empty() ? sim::kForever : l.front().first_byte;
  }

  // The first change of `pin` at or after `t`.
  sim::vtime_t first_change(int pin, sim::vtime_t t) const {
    for (const sim::PinChange& c : dev.pin_history(pin)) {
      if (c.time >= t) return c.time;
    }
    ADD_FAILURE() << "pin " << pin << " never changed";
    return sim::kForever;
  }

  // The RTT lines of the trace end with `entry` and then the fatal report.
  static bool report_names(const sim::Device& dev, const std::string& entry) {
    std::vector<std::string> rtt = dev.trace_payloads("rtt");
    for (size_t i = 0; i + 1 < rtt.size(); i++) {
      if (rtt[i] == entry) return rtt[i + 1].rfind("<error> app: ERROR 13 [NRF_ERROR_TIMEOUT] at apps/corvane/corvane.cpp:", 0) == 0;
    }
    return false;
  }

  size_t notifications_of(const std::string& bytes) const {
    size_t n = 0;
    for (const std::string& s : sim::central().notifications()) {
      n += (s == bytes) ? 1 : 0;
    }
    return n;
  }
};

// ---- start-up ----

TEST_F(Corvane, StartUpPrintsInOrderAndBeepsOnceAdvertisingRuns) {
  dev.run_for(300 * kMs);

  Lines lines = uart::since(dev, 0);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{"\r\n", "UART started.\r\n", "Scanning Start\n", "Center Led Stop\n"}));

  sim::vtime_t adv_at = 0;
  sim::vtime_t beep_at = 0;
  for (const sim::TraceLine& t : dev.trace()) {
    if (t.channel == "adv" && adv_at == 0) adv_at = t.time;
    if (t.channel == "buzzer" && beep_at == 0) beep_at = t.time;
  }
  EXPECT_GT(adv_at, 0u);
  EXPECT_GT(beep_at, adv_at);
  EXPECT_EQ(dev.trace_payloads("buzzer"), (std::vector<std::string>{"on period=500us", "off"}));
  EXPECT_TRUE(timing::busy_wait_advertising(tone_of(500).start, tone_of(500).end, 200 * kMs));

  // The outer right LED alone is lit; pairing and button LEDs dark.
  EXPECT_EQ(row(), (Row{0, 0, 0, 0, 1}));
  EXPECT_EQ(dev.pin(kPairingLed), 1);
  EXPECT_EQ(dev.pin(kButtonLed), 1);
}

TEST_F(Corvane, StartUpWithoutAccelerometerHaltsBeforeAdvertising) {
  sim::Mpu6050::get().set_present(false);
  dev.run_for(500 * kMs);

  EXPECT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, static_cast<uint32_t>(NRF_ERROR_TIMEOUT));
  EXPECT_TRUE(dev.trace_payloads("adv").empty());
  EXPECT_EQ(count_of(uart::since(dev, 0), "UART started.\r\n"), 0u);
  EXPECT_TRUE(report_names(dev, "<error> app: Accelerometer (MPU-6050) failed at its set-up"));
}

TEST_F(Corvane, AccelerometerFailingLaterHaltsWithAReportNamingTheRead) {
  boot_quiet();
  connect(dev);
  sim::Mpu6050::get().set_present(false);
  dev.run_for(2500 * kMs);

  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, static_cast<uint32_t>(NRF_ERROR_TIMEOUT));
  EXPECT_TRUE(report_names(dev, "<error> app: Accelerometer (MPU-6050) failed at its acceleration read"));
}

// The accelerometer driver's wait counts polls of the transfer's completion flag, each costing
// the core its cycles: 10000 of them outlast a normal transfer and a short clock stretch, not a
// long one; 10 do not outlast even a normal transfer.
struct WaitCase {
  const char* image;  // corvane_ten_polls: corvane built with MPU_TWI_TIMEOUT 10
  sim::vtime_t stretch;
  bool runs;
  const char* name;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class CorvaneWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(CorvaneWait, StartUpOutlastsTheTransfersOrHaltsNamingTheSetUp) {
  sim::Device dev{GetParam().image};
  sim::Mpu6050::get().set_stretch(GetParam().stretch);
  dev.run_for(3000 * kMs);
  std::vector<std::string> i2c = dev.trace_payloads("i2c");
  std::vector<std::string> rtt = dev.trace_payloads("rtt");
  if (GetParam().runs) {
    EXPECT_FALSE(dev.halted());
    EXPECT_FALSE(dev.trace_payloads("adv").empty());
    EXPECT_GT(std::count(i2c.begin(), i2c.end(), std::string("read addr=0x68 00 00 00 00 00 00")), 1);
    return;
  }
  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, static_cast<uint32_t>(NRF_ERROR_TIMEOUT));
  EXPECT_TRUE(dev.trace_payloads("adv").empty());
  EXPECT_NE(std::find(rtt.begin(), rtt.end(), std::string("<error> app: Accelerometer (MPU-6050) failed at its set-up")),
            rtt.end());
}

INSTANTIATE_TEST_SUITE_P(
    Polls, CorvaneWait,
    ::testing::Values(WaitCase{"corvane", 0, true, "TenThousandPollsNoStretch"},
                      WaitCase{"corvane", 200 * kUs, true, "TenThousandPollsRideOutAShortStretch"},
                      WaitCase{"corvane", 10 * kMs, false, "TenThousandPollsGiveUpOnALongStretch"},
                      WaitCase{"corvane_ten_polls", 0, false, "TenPollsGiveUpOnANormalTransfer"}),
    [](const ::testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.name); });

// The button is enabled before the device set-up, whose accelerometer transfers come before the
// banner: a push during them is heard.
TEST(CorvaneStartUp, PushDuringTheDeviceSetUpIsHeard) {
  sim::vtime_t setting_up = 0;
  sim::vtime_t banner = 0;
  {
    sim::Device probe("corvane");
    probe.run_for(300 * kMs);
    for (const sim::TraceLine& t : probe.trace()) {
      if (t.channel == "i2c") {
        setting_up = t.time;
        break;
      }
    }
    banner = uart::find(probe, "\r\n").front().first_byte;
  }
  ASSERT_GT(setting_up, 0u);
  ASSERT_LT(setting_up, banner);

  sim::Device dev("corvane");
  dev.run_for(setting_up);
  dev.push();
  dev.run_for(300 * kMs);
  Lines lines = uart::since(dev, 0);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Button pressed...", 0) == 0; }));
}

// ---- sweeps, centre blink, crash alarm ----

TEST_F(Corvane, FirstLeftSweepGrowsFiveBarsInTwentyTicksThenBlinksTheCentre) {
  boot_quiet();
  app_session(dev);
  size_t from = mark();
  size_t tones = dev.trace_payloads("buzzer").size();

  command("1");
  ASSERT_TRUE(wait_line("Left_Led Start\n", from, 1 * kSec));
  EXPECT_EQ(buzzer_since(tones), (std::vector<std::string>{"on period=2300us", "off"}));

  const Row phases[4] = {{0, 0, 1, 0, 0}, {0, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}};
  for (int tick = 1; tick <= 20; tick++) {
    ASSERT_TRUE(wait_line("LED Count : " + std::to_string(tick) + " \n", from, 600 * kMs)) << tick;
    dev.run_for(5 * kMs);
    EXPECT_EQ(row(), (tick < 20 ? phases[(tick - 1) % 4] : Row{0, 0, 0, 0, 0})) << "tick " << tick;
  }

  Lines expected = {"Center Led Stop\n", "Left_Led Start\n"};
  for (int tick = 1; tick <= 20; tick++) {
    expected.push_back("LED Count : " + std::to_string(tick) + " \n");
  }
  expected.push_back("Left_Led Stop\n");
  expected.push_back("Center Led Start\n");
  dev.run_for(100 * kMs);
  EXPECT_EQ(lines_since(dev, from), expected);

  // The centre blink lights 23, 24 and 20 together a second later.
  dev.run_for(1 * kSec);
  EXPECT_EQ(row(), (Row{0, 1, 1, 1, 0}));

  // The tone lasts 200 ms (a busy wait, with the stack's processing); the ticks follow its end
  // 500 ms apart, each printing at once; the centre blink's first toggle comes a second after
  // the last tick.
  const sim::Waveform& tone = tone_of(2300);
  EXPECT_TRUE(timing::busy_wait(tone.start, tone.end, 200 * kMs));
  sim::vtime_t tick = tone.end;
  for (int n = 1; n <= 20; n++) {
    sim::vtime_t at = tick_time(n, from);
    EXPECT_TRUE(timing::apart(tick, at, 500 * kMs, n == 1 ? kRtcTick + uart::kByteTime : kRtcTick)) << "tick " << n;
    tick = at;
  }
  EXPECT_TRUE(timing::apart(tick, first_change(23, tick), 1000 * kMs, kRtcTick + uart::kByteTime));
}

TEST_F(Corvane, RightSweepLightsCentreThenInnerThenOuterRight) {
  boot_quiet();
  app_session(dev);
  size_t from = mark();

  command("2");
  const Row expected[4] = {{0, 0, 1, 0, 0}, {0, 0, 1, 1, 0}, {0, 0, 1, 1, 1}, {0, 0, 0, 0, 0}};
  for (int tick = 1; tick <= 4; tick++) {
    ASSERT_TRUE(wait_line("LED Count : " + std::to_string(tick) + " \n", from, 1 * kSec));
    dev.run_for(5 * kMs);
    EXPECT_EQ(row(), expected[tick - 1]) << "tick " << tick;
  }
  EXPECT_EQ(count_of(lines_since(dev, from), "Right_Led Start\n"), 1u);
}

TEST_F(Corvane, LeftSweepStoppedAfterSixTicksGoesOnFromItsPhase) {
  boot_quiet();
  app_session(dev);
  size_t from = mark();

  command("1");
  ASSERT_TRUE(wait_line("LED Count : 6 \n", from, 4 * kSec));
  from = mark();
  command("2");
  ASSERT_TRUE(wait_line("L stop R start!\n", from, 1 * kSec));
  from = mark();
  command("1");
  ASSERT_TRUE(wait_line("R stop L start!\n", from, 1 * kSec));

  ASSERT_TRUE(wait_line("LED Count : 1 \n", from, 1 * kSec));
  dev.run_for(5 * kMs);
  EXPECT_EQ(row(), (Row{1, 0, 0, 0, 0}));  // phase 2: the outer left LED alone
}

TEST_F(Corvane, CrashAlarmDuringASweepEndsItAndBlinksAllFiveTogether) {
  boot_quiet();
  app_session(dev);
  size_t from = mark();

  command("1");
  ASSERT_TRUE(wait_line("LED Count : 2 \n", from, 2 * kSec));
  dev.run_for(100 * kMs);
  from = mark();
  size_t tones = dev.trace_payloads("buzzer").size();
  sim::vtime_t at_alarm = dev.now();
  command("3");
  ASSERT_TRUE(wait_line("Crush!!\n", from, 1 * kSec));
  EXPECT_EQ(row(), (Row{1, 1, 1, 1, 1}));

  ASSERT_TRUE(wait_line("Left_Led Stop\n", from, 1 * kSec));
  dev.run_for(5 * kMs);
  EXPECT_EQ(row(), (Row{0, 0, 0, 0, 0}));
  EXPECT_EQ(lines_since(dev, from),
            (Lines{"Center Led Stop\n", "Crush!!\n", "LED Count : 3 \n", "Left_Led Stop\n"}));

  // The alarm's ticks then switch the five together, with a 1 kHz beep at each.
  dev.run_for(1 * kSec);
  Row first = row();
  dev.run_for(1 * kSec);
  Row second = row();
  EXPECT_TRUE(first == (Row{1, 1, 1, 1, 1}) || first == (Row{0, 0, 0, 0, 0}));
  EXPECT_EQ(second, (first[0] ? Row{0, 0, 0, 0, 0} : Row{1, 1, 1, 1, 1}));
  EXPECT_EQ(count_of(buzzer_since(tones), "on period=1000us"), 2u);
  EXPECT_EQ(count_of(lines_since(dev, from), "Center Led Start\n"), 0u);
  EXPECT_EQ(count_of(lines_since(dev, from), "LED Count : 4 \n"), 0u);

  // The alarm ticks a second apart from its start, each with a 200 ms beep.
  sim::vtime_t tick = first_change(22, at_alarm);
  int beeps = 0;
  for (const sim::Waveform& w : sim::gpio().waveforms()) {
    if (w.start < at_alarm || w.period != 1000 * sim::kUs) continue;
    EXPECT_TRUE(timing::apart(tick, w.start, 1000 * kMs)) << "beep " << beeps;
    EXPECT_TRUE(timing::busy_wait(w.start, w.end, 200 * kMs)) << "beep " << beeps;
    tick = w.start;
    beeps++;
  }
  EXPECT_EQ(beeps, 2);
}

// The running sweep keeps its timer: the restart sounds its tone, darkens the row and prints,
// while the ticks go on in their 500 ms schedule and their count.
TEST_F(Corvane, LeftSweepStartedAgainKeepsItsScheduleAndCount) {
  size_t from = sweep_to_tick("1", 3);
  dev.run_for(150 * kMs);
  size_t again = mark();
  size_t tones = dev.trace_payloads("buzzer").size();

  command("1");
  ASSERT_TRUE(wait_line("Left_Led Start\n", again, 1 * kSec));
  EXPECT_EQ(buzzer_since(tones), (std::vector<std::string>{"on period=2300us", "off"}));
  EXPECT_EQ(row(), (Row{0, 0, 0, 0, 0}));
  ASSERT_TRUE(wait_line("LED Count : 5 \n", from, 2 * kSec));
  EXPECT_EQ(lines_since(dev, again), (Lines{"Center Led Stop\n", "Left_Led Start\n", "LED Count : 4 \n", "LED Count : 5 \n"}));
  EXPECT_TRUE(timing::apart(tick_time(3, from), tick_time(4, from), 500 * kMs));
  EXPECT_TRUE(timing::apart(tick_time(4, from), tick_time(5, from), 500 * kMs));
  dev.run_for(5 * kMs);
  EXPECT_EQ(row(), (Row{0, 0, 1, 0, 0}));  // tick 5: phase 0 again
}

// Each switch of side starts the new sweep's count afresh; the phase goes on where that side's
// previous sweep stopped.
TEST_F(Corvane, RightThenLeftThenRightAgain) {
  sweep_to_tick("2", 2);
  dev.run_for(100 * kMs);
  size_t from = mark();
  command("1");
  ASSERT_TRUE(wait_line("LED Count : 2 \n", from, 2 * kSec));
  dev.run_for(5 * kMs);
  EXPECT_EQ(row(), (Row{0, 1, 1, 0, 0}));
  dev.run_for(100 * kMs);

  from = mark();
  command("2");
  ASSERT_TRUE(wait_line("LED Count : 1 \n", from, 1 * kSec));
  dev.run_for(5 * kMs);
  EXPECT_EQ(row(), (Row{0, 0, 0, 0, 1}));  // phase 2 of the right side: the outer right LED alone
  ASSERT_TRUE(wait_line("LED Count : 2 \n", from, 1 * kSec));
  EXPECT_EQ(lines_since(dev, from), (Lines{"Left_Led Stop\n", "Center Led Stop\n", "Right_Led Start\n",
                                           "L stop R start!\n", "LED Count : 1 \n", "LED Count : 2 \n"}));
}

// "1" that comes right behind "3", before the right sweep's next tick has seen the alarm, still
// switches to the left sweep, which then ends at its first tick without the centre blink.
TEST_F(Corvane, OneRightAfterThreeSwitchesToALeftSweepThatEndsAtItsFirstTick) {
  sweep_to_tick("2", 2);
  dev.run_for(50 * kMs);
  size_t from = mark();
  command("3");
  command("1");
  ASSERT_TRUE(wait_line("R stop L start!\n", from, 1 * kSec));
  dev.run_for(900 * kMs);
  EXPECT_EQ(lines_since(dev, from),
            (Lines{"Center Led Stop\n", "Crush!!\n", "Right_Led Stop\n", "Center Led Stop\n", "Left_Led Start\n",
                   "R stop L start!\n", "LED Count : 1 \n", "Left_Led Stop\n"}));
}

// Neither a sweep nor the crash alarm ends with the link.
TEST_F(Corvane, SweepAndCrashAlarmOutliveADisconnection) {
  size_t from = sweep_to_tick("1", 3);
  sim::central().disconnect();
  ASSERT_TRUE(wait_line("Disconnected\n", from, 1 * kSec));
  ASSERT_TRUE(wait_line("Center Led Start\n", from, 10 * kSec));
  Lines lines = lines_since(dev, from);
  EXPECT_EQ(count_of(lines, "LED Count : 20 \n"), 1u);
  EXPECT_EQ(lines.back(), "Center Led Start\n");

  // The bonded central's commands count at once on its next link.
  reconnect_bonded(dev);
  EXPECT_TRUE(sim::central().connected());
  from = mark();
  command("3");
  ASSERT_TRUE(wait_line("Crush!!\n", from, 1 * kSec));
  sim::central().disconnect();
  ASSERT_TRUE(wait_line("Disconnected\n", from, 1 * kSec));
  size_t tones = dev.trace_payloads("buzzer").size();
  Row before = row();
  dev.run_for(1 * kSec);
  EXPECT_EQ(count_of(buzzer_since(tones), "on period=1000us"), 1u);
  EXPECT_NE(row(), before);
}

// ---- app commands ----

TEST_F(Corvane, OneWhileTheRightSweepRunsSwitchesToTheLeft) {
  boot_quiet();
  app_session(dev);
  size_t from = mark();
  command("2");
  ASSERT_TRUE(wait_line("LED Count : 2 \n", from, 2 * kSec));

  from = mark();
  command("1");
  ASSERT_TRUE(wait_line("R stop L start!\n", from, 1 * kSec));
  EXPECT_EQ(lines_since(dev, from),
            (Lines{"Right_Led Stop\n", "Center Led Stop\n", "Left_Led Start\n", "R stop L start!\n"}));

  // The left sweep starts over at its first tick and phase.
  ASSERT_TRUE(wait_line("LED Count : 1 \n", from, 1 * kSec));
  dev.run_for(5 * kMs);
  EXPECT_EQ(row(), (Row{0, 0, 1, 0, 0}));
}

struct Refused {
  const char* name;
  const char* text;
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class CorvaneRefused : public Corvane, public ::testing::WithParamInterface<Refused> {};

TEST_P(CorvaneRefused, SweepIsRefusedWhileTheAlarmIsOn) {
  boot_quiet();
  app_session(dev);
  size_t from = mark();
  command("3");
  ASSERT_TRUE(wait_line("Crush!!\n", from, 1 * kSec));
  dev.run_for(300 * kMs);

  from = mark();
  size_t tones = dev.trace_payloads("buzzer").size();
  Row before = row();
  command(GetParam().text);
  dev.run_for(300 * kMs);
  EXPECT_EQ(lines_since(dev, from), (Lines{"Turn it off in the app! \n"}));
  EXPECT_TRUE(buzzer_since(tones).empty());
  EXPECT_EQ(row(), before);
}

INSTANTIATE_TEST_SUITE_P(BothSides, CorvaneRefused,
                         ::testing::Values(Refused{"Left", "1"}, Refused{"Right", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Corvane, FourWithTheAlarmOffStillPausesAndStartsTheCentreBlink) {
  boot_quiet();
  app_session(dev);
  size_t from = mark();

  command("4");
  ASSERT_TRUE(wait_line("Center Led Start\n", from, 2 * kSec));
  EXPECT_EQ(lines_since(dev, from), (Lines{"Crush Led Stop\n", "Center Led Start\n"}));

  // The UART waits behind the pause: the stop line's first byte leaves alone, the rest once
  // the pause is over, with the start line right behind.
  std::vector<uart::Line> stop = uart::find(dev, "Crush Led Stop\n", from);
  ASSERT_EQ(stop.size(), 1u);
  ASSERT_EQ(stop[0].pieces.size(), 2u);
  sim::vtime_t resumed = stop[0].pieces[1].last_byte - (stop[0].pieces[1].text.size() - 1) * uart::kByteTime;
  EXPECT_TRUE(timing::busy_wait(stop[0].pieces[0].last_byte, resumed, 700 * kMs));
  // The centre blink of the connection runs on through the pause; only 18 is its own.
  EXPECT_EQ(dev.pin(18), 0);
}

class CorvaneIgnored : public Corvane, public ::testing::WithParamInterface<std::string> {};

TEST_P(CorvaneIgnored, TextOtherThanACommandDoesNothing) {
  boot_quiet();
  app_session(dev);
  size_t from = mark();
  size_t tones = dev.trace_payloads("buzzer").size();

  command(GetParam());
  dev.run_for(1 * kSec);
  EXPECT_TRUE(lines_since(dev, from).empty());
  EXPECT_TRUE(buzzer_since(tones).empty());
}

INSTANTIATE_TEST_SUITE_P(LineEndsAndExtraBytes, CorvaneIgnored,
                         ::testing::Values("1\n", "1\r\n", "2\r", "11", " 1", "1 ", "x3", "5", "0"));

TEST_F(Corvane, CommandEndsAtTheFirstZeroByte) {
  boot_quiet();
  app_session(dev);
  size_t from = mark();

  command(std::string("1\0xyz", 5));
  EXPECT_TRUE(wait_line("Left_Led Start\n", from, 1 * kSec));
}

// ---- battery display and report ----

struct Band {
  const char* name;
  std::vector<int16_t> samples;
  Lines lines;
  Row row;              // pins 22, 23, 24, 20, 18 after the pass
  std::string report;   // the notification, empty for none
};

void PrintTo(const Band& b, std::ostream* os) { *os << b.name; }

class CorvaneBattery : public Corvane, public ::testing::WithParamInterface<Band> {};

TEST_P(CorvaneBattery, PassShowsAndReportsItsBand) {
  const Band& b = GetParam();
  dev.input(kChargingPin, Drive::High);
  sim::analog().queue_counts(kBatteryAin, b.samples);
  dev.run_for(500 * kMs);
  connect(dev);
  notify_on(dev);
  size_t from = mark();

  ASSERT_TRUE(wait_line(b.lines[1], from, 1 * kSec));
  dev.run_for(100 * kMs);
  EXPECT_EQ(lines_since(dev, from), b.lines);
  EXPECT_EQ(row(), b.row);
  for (const char* word : {"over 75", "under 50"}) {
    std::string bytes(word, std::string(word).size() + 1);
    EXPECT_EQ(notifications_of(bytes), bytes == b.report ? 1u : 0u) << word;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bands, CorvaneBattery,
    ::testing::Values(
        Band{"At350", {350, 350, 350, 350, 350},
             {"Center Led Stop\n", "battery : 350 \n", "over 75persent \n"}, {0, 1, 1, 1, 1},
             std::string("over 75\0", 8)},
        Band{"At349", {349, 349, 349, 349, 349}, {"Center Led Stop\n", "battery : 349 \n"}, {0, 1, 1, 0, 1}, ""},
        Band{"At230", {230, 230, 230, 230, 230}, {"Center Led Stop\n", "battery : 230 \n"}, {0, 1, 1, 0, 1}, ""},
        Band{"At229Truncated", {230, 230, 230, 230, 229},
             {"Center Led Stop\n", "battery : 229 \n", "under 50persent \n"}, {0, 1, 0, 0, 1},
             std::string("under 50\0", 9)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Corvane, BatteryPassesWaitWhileASequenceRuns) {
  dev.input(kChargingPin, Drive::High);
  sim::analog().set_battery(3.0);
  dev.run_for(500 * kMs);
  app_session(dev);
  size_t from = mark();
  command("3");
  ASSERT_TRUE(wait_line("Crush!!\n", from, 1 * kSec));
  size_t reports = notifications_of(std::string("over 75\0", 8));

  dev.run_for(3 * kSec);
  EXPECT_EQ(notifications_of(std::string("over 75\0", 8)), reports);
  for (const std::string& l : lines_since(dev, from)) {
    EXPECT_EQ(l.find("battery"), std::string::npos) << l;
  }

  command("4");
  EXPECT_TRUE(wait_line("battery : 853 \n", from, 3 * kSec));
}

// A display pass per full buffer: five samples 250 ms apart (the timer's handler may wait for
// the stack's processing at an advertising event).
TEST_F(Corvane, DisplayPassesComeEvery1250ms) {
  sim::analog().set_battery(3.0);
  dev.input(kChargingPin, Drive::High);
  dev.run_for(6 * kSec);
  std::vector<sim::PinChange> h = dev.pin_history(24);
  ASSERT_GE(h.size(), 4u);
  for (size_t i = h.size() - 3; i < h.size(); ++i) {
    EXPECT_TRUE(timing::apart(h[i - 1].time, h[i].time, 1250 * kMs, timing::kAdvLatency));
  }
}

// Whether the unit is connected when charging begins: never, now, or no more (the link that
// ended must not count).
enum class Link { Never, Now, Ended };

const char* name_of(Link l) { return l == Link::Never ? "Never" : l == Link::Now ? "Now" : "Ended"; }
void PrintTo(Link l, std::ostream* os) { *os << name_of(l); }

class CorvaneCharging : public Corvane, public ::testing::WithParamInterface<Link> {};

TEST_P(CorvaneCharging, ChargingEntryRunsOnceAndDarkensTheRow) {
  Link link = GetParam();
  sim::analog().set_battery(1.05);
  dev.run_for(500 * kMs);
  if (link != Link::Never) {
    connect(dev);
  }
  if (link == Link::Ended) {
    sim::central().disconnect();
    dev.run_for(100 * kMs);
  }
  size_t from = mark();

  ASSERT_TRUE(wait_line("charging_state : 1\n", from, 1500 * kMs));
  dev.run_for(4 * kSec);
  Lines expected = {"charging_state : 1\n", "Center Led Stop\n"};
  if (link == Link::Now) {
    expected.insert(expected.begin(), "Center Led Start\n");
  }
  EXPECT_EQ(lines_since(dev, from), expected);
  EXPECT_EQ(row(), (Row{0, 0, 0, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Links, CorvaneCharging, ::testing::Values(Link::Never, Link::Now, Link::Ended),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// No central ever connects, so every report word finds no link; the display and the charging
// entry take turns with the charging input.
TEST_F(Corvane, DisplayAndChargingEntryAlternateWithTheInputWithoutALink) {
  const Lines display = {"Center Led Stop\n", "battery : 853 \n", "over 75persent \n"};
  const Lines entry = {"charging_state : 1\n", "Center Led Stop\n"};
  sim::analog().set_battery(3.0);
  dev.input(kChargingPin, Drive::High);
  dev.run_for(1 * kSec);
  size_t from = mark();
  dev.run_for(400 * kMs);  // just past the first pass

  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(lines_since(dev, from), display) << round;
    from = mark();
    dev.input(kChargingPin, Drive::Low);
    dev.run_for(3750 * kMs);  // three passes: the entry once, then reports only
    EXPECT_EQ(lines_since(dev, from), entry) << round;
    from = mark();
    dev.input(kChargingPin, Drive::High);
    dev.run_for(1250 * kMs);
  }
  EXPECT_FALSE(dev.halted());
}

// ---- button ----

struct Gesture {
  const char* name;
  uint32_t hold_ticks;  // RTC ticks between push and release
  uint32_t measured_ms;
  bool connected;
  Lines after_release;  // from the release stamp on
  bool beeps;           // a 2 kHz beep at the release
  bool ends_link;
};

void PrintTo(const Gesture& g, std::ostream* os) { *os << g.name; }

class CorvaneGesture : public Corvane, public ::testing::WithParamInterface<Gesture> {};

TEST_P(CorvaneGesture, PressLengthSelectsTheGesture) {
  const Gesture& g = GetParam();
  boot_quiet();
  if (g.connected) {
    connect(dev);
  }
  size_t from = mark();

  dev.push();
  dev.run_for(g.hold_ticks * kRtcTick);
  size_t tones = dev.trace_payloads("buzzer").size();
  dev.release();
  dev.run_for(600 * kMs);

  Lines lines = lines_since(dev, from);
  unsigned pushed = 0;
  unsigned released = 0;
  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); i++) {
    std::sscanf(lines[i].c_str(), "Button pressed...pressed_time: %u", &pushed);
    if (std::sscanf(lines[i].c_str(), "released_time: %u", &released) == 1) {
      at = i + 1;
    }
  }
  ASSERT_NE(released, 0u) << "no release stamp";
  EXPECT_EQ(2 * (released - pushed), g.measured_ms);
  Lines after(lines.begin() + static_cast<long>(at), lines.end());
  after.resize(std::min(after.size(), g.after_release.size() + (g.ends_link ? 0 : 1)));
  EXPECT_EQ(after, g.after_release);
  EXPECT_EQ(count_of(buzzer_since(tones), "on period=500us"), g.beeps ? 1u : 0u);
  dev.run_for(200 * kMs);
  EXPECT_EQ(sim::central().connected(), g.connected && !g.ends_link);
  if (g.ends_link) {
    EXPECT_EQ(sim::central().disconnect_reason(), 0x13);
  }
}

const Lines kNothing = {"Press Count Stop\n"};
const Lines kNotConnected = {"Press Count Stop\n", "Not yet pairing!\n"};
const Lines kDisconnect = {"Press Count Stop\n", "Disconnected pairing!\n"};
const Lines kPowerOff = {"Press Count Stop\n", "POWER OFF...\n"};

INSTANTIATE_TEST_SUITE_P(
    Bands, CorvaneGesture,
    ::testing::Values(Gesture{"At698", 11437, 698, true, kNothing, false, false},
                      Gesture{"At700NotConnected", 11469, 700, false, kNotConnected, false, false},
                      Gesture{"At700", 11469, 700, true, kDisconnect, true, true},
                      Gesture{"At2998", 49120, 2998, true, kDisconnect, true, true},
                      Gesture{"At2998NotConnected", 49120, 2998, false, kNotConnected, false, false},
                      // Just before the hold counter's third second, whose beep would hold
                      // the release back.
                      Gesture{"At3000", 49151, 3000, true, kPowerOff, true, false},
                      Gesture{"At3000NotConnected", 49151, 3000, false, kPowerOff, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A central that stopped answering keeps the link until the supervision time-out (4 s), so the
// second gesture finds the stack already ending the link.
TEST_F(Corvane, DisconnectGestureWhileTheLinkIsEndingIsNoFault) {
  boot_quiet();
  connect(dev);
  sim::central().vanish();
  size_t from = mark();

  dev.press(1500 * kMs);
  dev.run_for(200 * kMs);
  dev.press(1500 * kMs);
  dev.run_for(600 * kMs);
  EXPECT_EQ(count_of(lines_since(dev, from), "Disconnected pairing!\n"), 2u);
  EXPECT_FALSE(dev.halted());
  ASSERT_TRUE(wait_line("Disconnected\n", from, 3 * kSec));
  EXPECT_FALSE(dev.halted());
}

// The button library reports the push 50 ms after it happens; the counter ticks a second apart
// from there. A second hold counts from 1 again and beeps at its own third second.
TEST_F(Corvane, DisconnectGestureAfterSecuringFailedFindsNoLink) {
  boot_quiet();
  link_whose_securing_failed(dev);
  size_t from = mark();
  size_t tones = dev.trace_payloads("buzzer").size();
  dev.press(1500 * kMs);
  dev.run_for(300 * kMs);

  Lines lines = lines_since(dev, from);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Not yet pairing!\n");
  EXPECT_TRUE(buzzer_since(tones).empty());
  EXPECT_FALSE(dev.halted());
}

TEST_F(Corvane, HoldCounterBeepsAtItsThirdSecondOnlyInEveryHold) {
  boot_quiet();
  for (int hold = 0; hold < 2; hold++) {
    SCOPED_TRACE(hold == 0 ? "first hold" : "second hold");
    size_t from = mark();
    size_t tones = dev.trace_payloads("buzzer").size();
    sim::vtime_t pushed = dev.now();

    dev.push();
    dev.run_for(3500 * kMs);
    EXPECT_EQ(dev.pin(kButtonLed), 0);
    EXPECT_EQ(count_of(buzzer_since(tones), "on period=500us"), 1u);
    dev.run_for(2 * kSec);
    dev.release();
    dev.run_for(500 * kMs);

    Lines lines = lines_since(dev, from);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0].rfind("Button pressed...pressed_time: ", 0), 0u);
    EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 7),
              (Lines{"COUNT : 1\n", "COUNT : 2\n", "COUNT : 3\n", "Power Off!\n", "COUNT : 4\n", "COUNT : 5\n"}));
    EXPECT_EQ(lines[7].rfind("released_time: ", 0), 0u);
    EXPECT_EQ(Lines(lines.begin() + 8, lines.end()), kPowerOff);
    EXPECT_EQ(count_of(buzzer_since(tones), "on period=500us"), 2u);
    EXPECT_EQ(dev.pin(kButtonLed), 1);

    std::vector<uart::Line> timed = uart::lines_since(dev, from);
    EXPECT_TRUE(timing::apart(pushed, timed[0].first_byte, 50 * kMs, kRtcTick + uart::kByteTime));
    for (int n = 1; n <= 5; n++) {
      size_t at = static_cast<size_t>(n < 4 ? n : n + 1);
      EXPECT_TRUE(timing::apart(timed[0].first_byte, timed[at].first_byte, n * 1000 * kMs)) << "COUNT " << n;
    }
    // The third second's beep, 200 ms at 2 kHz.
    const std::vector<sim::Waveform>& waves = sim::gpio().waveforms();
    auto beep = std::find_if(waves.begin(), waves.end(), [&](const sim::Waveform& w) {
      return w.start > pushed && w.period == 500 * sim::kUs;
    });
    ASSERT_NE(beep, waves.end());
    EXPECT_TRUE(timing::apart(timed[0].first_byte, beep->start, 3000 * kMs, kRtcTick + uart::kByteTime));
    EXPECT_TRUE(timing::busy_wait_advertising(beep->start, beep->end, 200 * kMs));
  }
}

// The press stamps drop to near 0 every 262.144 s of RTC counter.
constexpr sim::vtime_t kStampDrop = 262144 * kMs;

TEST_F(Corvane, PressAcrossTheStampDropIsMeasured) {
  boot_quiet();
  dev.run_for(kStampDrop - dev.now() - 700 * kMs);
  size_t from = mark();

  dev.press(1500 * kMs);
  dev.run_for(500 * kMs);
  Lines lines = lines_since(dev, from);
  unsigned pushed = 0;
  unsigned released = 0;
  for (const std::string& l : lines) {
    std::sscanf(l.c_str(), "Button pressed...pressed_time: %u", &pushed);
    std::sscanf(l.c_str(), "released_time: %u", &released);
  }
  ASSERT_LT(released, pushed);  // the press really spans the drop
  EXPECT_EQ(count_of(lines, "Not yet pairing!\n"), 1u);
}

TEST_F(Corvane, PushAfterTheStampDropIsNoGesture) {
  boot_quiet();
  dev.run_for(100 * kSec);
  dev.press(200 * kMs);
  dev.run_for(kStampDrop - dev.now() + 1 * kSec);
  size_t from = mark();
  size_t tones = dev.trace_payloads("buzzer").size();

  dev.press(200 * kMs);
  dev.run_for(500 * kMs);
  Lines lines = lines_since(dev, from);
  EXPECT_EQ(count_of(lines, "POWER OFF...\n"), 0u);
  EXPECT_EQ(count_of(lines, "Not yet pairing!\n"), 0u);
  EXPECT_TRUE(buzzer_since(tones).empty());
}

// ---- accelerometer ----

TEST_F(Corvane, AxesGoToTheAppAsTextsWithTwoDecimals) {
  boot_quiet();
  connect(dev);
  notify_on(dev);

  struct Case {
    int16_t x, y, z;
    std::vector<std::string> texts;
  };
  const Case cases[] = {{-32768, 0, 8192, {"-4.00", "0.00", "1.00"}}, {32767, 16384, -8192, {"4.00", "2.00", "-1.00"}}};
  for (const Case& c : cases) {
    sim::Mpu6050::get().set_accel(c.x, c.y, c.z);
    dev.run_for(1200 * kMs);
    const std::vector<std::string>& got = sim::central().notifications();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(got.end() - 3, got.end()), c.texts);
  }
}

// Each pass reads the accelerometer twice, reports, and then waits 1000 ms; the idle step
// before the next pass writes out one log entry and does not sleep while one is pending.
TEST_F(Corvane, PassesReadTheAccelerometerASecondApart) {
  boot_quiet();
  dev.run_for(5 * kSec);
  std::vector<sim::vtime_t> passes;
  sim::vtime_t last_read = 0;
  for (const sim::TraceLine& t : dev.trace()) {
    if (t.channel != "i2c") continue;
    if (t.payload.rfind("write addr=0x68 3b", 0) == 0 && (passes.empty() || t.time - passes.back() > 500 * kMs)) {
      if (!passes.empty()) {
        EXPECT_TRUE(timing::busy_wait_advertising(last_read, t.time, 1000 * kMs, 250 * kUs)) << "pass " << passes.size();
      }
      passes.push_back(t.time);
    }
    if (t.payload.rfind("read addr=0x68", 0) == 0) last_read = t.time;
  }
  EXPECT_GE(passes.size(), 5u);
}

// ---- security ----

TEST_F(Corvane, JustWorksPairingIsRefusedAndItsBondDeleted) {
  boot_quiet();
  connect(dev);
  sim::PairOptions o;
  o.io = BLE_GAP_IO_CAPS_NONE;
  o.bond = true;
  sim::central().pair(o);

  ASSERT_TRUE(dev.run_until([] { return !sim::central().connected(); }, 5 * kSec));
  EXPECT_EQ(sim::central().disconnect_reason(), 0x13);
  EXPECT_TRUE(sim::central().has_keys());
  dev.run_for(1 * kSec);
  EXPECT_TRUE(sim::bonds_in_flash().empty());
  EXPECT_TRUE(dev.run_until([&] { return rtt_has(dev, "Collector did not use MITM, disconnecting"); }, 60 * kSec));
}

TEST_F(Corvane, PasskeyPairingKeepsTheLinkAndLogsIt) {
  boot_quiet();
  connect(dev);
  pair_with_passkey(dev);
  std::string passkey;
  for (const std::string& p : dev.trace_payloads("sec")) {
    if (p.rfind("passkey ", 0) == 0) passkey = p.substr(8);
  }
  ASSERT_EQ(passkey.size(), 6u);

  EXPECT_TRUE(dev.run_until(
      [&] {
        return rtt_has(dev, "Passkey: " + passkey) &&
               rtt_has(dev, "Link secured. Role: 1. conn_handle: 0, Procedure: 1");
      },
      60 * kSec));
  EXPECT_TRUE(sim::central().connected());
  EXPECT_EQ(sim::bonds_in_flash().size(), 1u);
  EXPECT_EQ(dev.uart_text().find(passkey), std::string::npos);
}

}  // namespace
