// The corvane-lite image through the world: start-up, the centre blink of a connection, the
// button that works only while connected, the app commands with their blocking sweeps, the
// long-press disconnect and the "TEST" notification of every main-loop pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ble_gap.h"
#include "signal_unit_world.h"
#include "sim/central.h"
#include "sim/device.h"
#include "sim/gpio.h"
#include "timing.h"

namespace {

using namespace signal_unit;

constexpr int kButtonLed = 19;
constexpr int kPairingLed = 17;
const std::string kTest("TEST\0", 5);

class CorvaneLite : public ::testing::Test {
 protected:
  sim::Device dev{"corvane-lite"};

  void SetUp() override { dev.run_for(300 * kMs); }

  size_t mark() const { return uart::mark(dev); }

  bool wait_line(const std::string& line, size_t from, sim::vtime_t limit) {
    return uart::wait_line(dev, line, from, limit);
  }

  std::vector<std::string> buzzer_since(size_t from) const {
    std::vector<std::string> all = dev.trace_payloads("buzzer");
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }

  std::vector<sim::PinChange> changes_since(sim::vtime_t from) const {
    std::vector<sim::PinChange> out;
    for (int pin : {22, 23, 24}) {
      for (const sim::PinChange& c : dev.pin_history(pin)) {
        if (c.time >= from) out.push_back(c);
      }
    }
    std::stable_sort(out.begin(), out.end(), [](const sim::PinChange& a, const sim::PinChange& b) { return a.time < b.time; });
    return out;
  }
};

TEST_F(CorvaneLite, StartUpLightsTheThreeLedsUntilItsEnd) {
  Lines lines = uart::since(dev, 0);
  EXPECT_EQ(lines, (Lines{"\r\n", "UART started.\r\n", "Scanning Start\n", "Center Led Stop\n"}));
  for (int pin : {22, 23, 24}) {
    std::vector<sim::PinChange> h = dev.pin_history(pin);
    ASSERT_EQ(h.size(), 2u) << pin;
    EXPECT_EQ(h[0].level, 1);
    EXPECT_EQ(h[1].level, 0);
  }
  EXPECT_TRUE(dev.trace_payloads("buzzer").empty());
}

TEST_F(CorvaneLite, ButtonDoesNothingWhileNotConnected) {
  size_t from = mark();
  dev.press(4 * kSec);
  dev.run_for(1 * kSec);
  EXPECT_TRUE(lines_since(dev, from).empty());
  EXPECT_TRUE(dev.trace_payloads("buzzer").empty());
  EXPECT_EQ(dev.pin(kButtonLed), 1);
}

TEST_F(CorvaneLite, ConnectionStartsTheBlinkAndTheButtonUntilItEnds) {
  size_t from = mark();
  connect(dev);
  EXPECT_EQ(lines_since(dev, from), (Lines{"Center Led Start\n", "Pairing Success!\n"}));
  EXPECT_EQ(dev.pin(kPairingLed), 0);
  dev.run_for(1 * kSec);
  EXPECT_EQ(dev.pin(22) + dev.pin(23) + dev.pin(24), 3);

  from = mark();
  dev.push();
  dev.run_for(500 * kMs);
  EXPECT_EQ(dev.pin(kButtonLed), 0);
  EXPECT_EQ(buzzer_since(0), (std::vector<std::string>{"on period=1500us", "off"}));
  dev.release();
  dev.run_for(200 * kMs);
  Lines lines = lines_since(dev, from);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("pressed_time: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("released_time: ", 0), 0u);
  EXPECT_EQ(dev.pin(kButtonLed), 1);

  from = mark();
  sim::central().disconnect();
  dev.run_for(500 * kMs);
  EXPECT_EQ(lines_since(dev, from), (Lines{"Scanning Start\n", "Disconnected\n", "Center Led Stop\n"}));
  EXPECT_EQ(dev.pin(22) + dev.pin(23) + dev.pin(24), 0);
  dev.press(200 * kMs);
  dev.run_for(500 * kMs);
  EXPECT_EQ(buzzer_since(0).size(), 2u);
}

struct Sweep {
  const char* name;
  const char* command;
  std::vector<int> order;
  const char* line;
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << s.name; }

class CorvaneLiteSweep : public CorvaneLite, public ::testing::WithParamInterface<Sweep> {};

TEST_P(CorvaneLiteSweep, FiveCyclesHoldEveryOtherEventBack) {
  const Sweep& s = GetParam();
  app_session(dev);
  size_t from = mark();
  sim::central().write("0");  // the blink would toggle the same three pins
  ASSERT_TRUE(wait_line("Center_Led OFF\n", from, 1 * kSec));

  from = mark();
  sim::vtime_t start = dev.now();
  sim::central().write(s.command);
  dev.run_for(1 * kSec);
  sim::central().write("1");  // waits behind the sweep
  ASSERT_TRUE(wait_line("Center_Led ON\n", from, 12 * kSec));

  Lines expected(5, s.line);
  expected.push_back("Center Led Start\n");
  expected.push_back("Center_Led ON\n");
  EXPECT_EQ(lines_since(dev, from), expected);

  // Each cycle, 1800 ms long: the three pins rise 500 ms apart in the command's order, then all
  // fall together: busy waits, which the stack's processing lengthens. (The UART, of the same
  // priority as the blocked event handler, lags behind.)
  std::vector<sim::PinChange> changes = changes_since(start);
  ASSERT_GE(changes.size(), 30u);
  const sim::vtime_t first = changes[0].time;
  const sim::vtime_t offsets[6] = {0, 500 * kMs, 1000 * kMs, 1500 * kMs, 1500 * kMs, 1500 * kMs};
  for (int cycle = 0; cycle < 5; cycle++) {
    for (int step = 0; step < 6; step++) {
      const sim::PinChange& c = changes[static_cast<size_t>(cycle * 6 + step)];
      EXPECT_EQ(c.level, step < 3 ? 1 : 0) << "cycle " << cycle << " step " << step;
      if (step < 3) {
        EXPECT_EQ(c.pin, s.order[static_cast<size_t>(step)]) << "cycle " << cycle;
      }
      EXPECT_TRUE(timing::busy_wait(first, c.time, cycle * 1800 * kMs + offsets[step], timing::kLinkPeriod,
                                    sim::sd::kLinkEventCpu.total(), 100 * sim::kUs))
          << "cycle " << cycle << " step " << step;
    }
  }
  EXPECT_GE(uart::find(dev, "Center_Led ON\n").back().end - first, 9 * kSec);
}

INSTANTIATE_TEST_SUITE_P(BothWays, CorvaneLiteSweep,
                         ::testing::Values(Sweep{"Left", "2", {22, 23, 24}, "Left MOVE!\n"},
                                           Sweep{"Right", "3", {24, 23, 22}, "Right MOVE!\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvaneLite, OneWhileBlinkingKeepsTheBlinksTiming) {
  app_session(dev);
  dev.run_for(300 * kMs);
  std::vector<sim::PinChange> before = dev.pin_history(22);
  ASSERT_FALSE(before.empty());
  sim::vtime_t phase = before.back().time;

  size_t from = mark();
  sim::central().write("1");
  ASSERT_TRUE(wait_line("Center_Led ON\n", from, 1 * kSec));
  EXPECT_EQ(lines_since(dev, from), (Lines{"Center Led Start\n", "Center_Led ON\n"}));
  dev.run_for(3 * kSec);
  std::vector<sim::PinChange> after = dev.pin_history(22);
  ASSERT_GT(after.size(), before.size());
  for (size_t i = before.size(); i < after.size(); i++) {
    EXPECT_EQ((after[i].time - phase) % kSec, 0u);
  }
}

TEST_F(CorvaneLite, BondedCentralsCommandsCountOnItsNextLink) {
  app_session(dev);
  sim::central().disconnect();
  dev.run_for(500 * kMs);
  reconnect_bonded(dev);
  size_t from = mark();
  sim::central().write("0");
  EXPECT_TRUE(wait_line("Center_Led OFF\n", from, 1 * kSec));
  EXPECT_TRUE(sim::central().connected());
}

TEST_F(CorvaneLite, ZeroDarkensAndStopsTheBlinkOnly) {
  app_session(dev);
  size_t from = mark();
  sim::central().write("0");
  ASSERT_TRUE(wait_line("Center_Led OFF\n", from, 1 * kSec));
  EXPECT_EQ(lines_since(dev, from), (Lines{"Center Led Stop\n", "Center_Led OFF\n"}));
  EXPECT_EQ(dev.pin(22) + dev.pin(23) + dev.pin(24), 0);

  dev.run_for(3 * kSec);
  EXPECT_EQ(dev.pin(22) + dev.pin(23) + dev.pin(24), 0);
  EXPECT_EQ(dev.pin(kPairingLed), 0);
  dev.push();
  dev.run_for(400 * kMs);
  EXPECT_EQ(dev.pin(kButtonLed), 0);
}

class CorvaneLiteIgnored : public CorvaneLite, public ::testing::WithParamInterface<std::string> {};

TEST_P(CorvaneLiteIgnored, TextOtherThanACommandDoesNothing) {
  app_session(dev);
  size_t from = mark();
  sim::central().write(GetParam());
  dev.run_for(1 * kSec);
  EXPECT_TRUE(lines_since(dev, from).empty());
}

INSTANTIATE_TEST_SUITE_P(LineEndsAndExtraBytes, CorvaneLiteIgnored, ::testing::Values("2\n", "21", "0\r\n", "4"));

struct Hold {
  const char* name;
  uint32_t hold_ticks;  // RTC ticks between push and release
  uint32_t measured_ms;
  bool long_press;
};

void PrintTo(const Hold& h, std::ostream* os) { *os << h.name; }

class CorvaneLiteHold : public CorvaneLite, public ::testing::WithParamInterface<Hold> {};

// The push beep of 300 ms is not part of the measured press: its stamp is taken after it. The
// beep is a busy wait, which the stack's processing lengthens: the hold is its ticks from the
// push and that overrun.
TEST_P(CorvaneLiteHold, OnlyALongPressEndsTheLink) {
  const Hold& h = GetParam();
  connect(dev);
  size_t from = mark();
  sim::vtime_t push_time = dev.now();
  dev.push();
  const std::vector<sim::Waveform>& waves = sim::gpio().waveforms();
  ASSERT_TRUE(dev.run_until([&] { return !waves.empty() && waves[0].end != sim::kForever; }, 1 * kSec));
  sim::vtime_t overrun = waves[0].end - waves[0].start - 300 * kMs;
  dev.run_for(push_time + h.hold_ticks * sim::kRtcTick + overrun - dev.now());
  dev.release();
  dev.run_for(800 * kMs);

  Lines lines = lines_since(dev, from);
  ASSERT_GE(lines.size(), 2u);
  unsigned pushed = 0;
  unsigned released = 0;
  std::sscanf(lines[0].c_str(), "pressed_time: %u", &pushed);
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "released_time: %u", &released), 1);
  EXPECT_EQ(2 * (released - pushed), h.measured_ms);
  Lines after(lines.begin() + 2, lines.end());
  if (h.long_press) {
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(Lines(after.begin(), after.begin() + 2), (Lines{"Long button\n", "Disconnected pairing!\n"}));
    EXPECT_EQ(count_of(buzzer_since(0), "on period=1500us"), 2u);
    EXPECT_FALSE(sim::central().connected());
    EXPECT_EQ(sim::central().disconnect_reason(), 0x13);
  } else {
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(count_of(buzzer_since(0), "on period=1500us"), 1u);
    EXPECT_TRUE(sim::central().connected());
  }
  // Both beeps last 300 ms, with the stack's processing.
  for (const sim::Waveform& w : sim::gpio().waveforms()) {
    EXPECT_TRUE(timing::busy_wait(w.start, w.end, 300 * kMs));
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CorvaneLiteHold,
                         ::testing::Values(Hold{"Of4s", 65536, 3700, true}, Hold{"Of3200ms", 52429, 2900, false},
                                           Hold{"At2998", 54033, 2998, false}, Hold{"At3000", 54066, 3000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvaneLite, LongPressAfterSecuringFailedFindsNoLink) {
  link_whose_securing_failed(dev, [&] { dev.push(); });
  size_t from = mark();
  dev.release();
  dev.run_for(600 * kMs);

  Lines lines = lines_since(dev, from);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("released_time: ", 0), 0u);
  EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), (Lines{"Long button\n", "Not yet pairing!\n"}));
  EXPECT_EQ(count_of(buzzer_since(0), "on period=1500us"), 2u);
}

// The button is off from the disconnection on, so the release of a press held across it is
// never reported: the press is dropped with its LED.
TEST_F(CorvaneLite, PressHeldAcrossTheLinksEndIsDropped) {
  connect(dev);
  dev.push();
  dev.run_for(1 * kSec);
  ASSERT_EQ(dev.pin(kButtonLed), 0);
  sim::central().disconnect();
  dev.run_for(500 * kMs);
  EXPECT_EQ(dev.pin(kButtonLed), 1);

  // Connected again while still held; let go some 4 s after the push.
  connect(dev);
  dev.run_for(2500 * kMs);
  size_t from = mark();
  dev.release();
  dev.run_for(800 * kMs);
  EXPECT_TRUE(lines_since(dev, from).empty());
  EXPECT_TRUE(sim::central().connected());
}

// The press stamps drop to near 0 every 262.144 s of RTC counter.
constexpr sim::vtime_t kStampDrop = 262144 * kMs;

TEST_F(CorvaneLite, PushAfterTheStampDropIsNoLongPress) {
  connect(dev);
  dev.run_for(100 * kSec);
  dev.press(200 * kMs);
  dev.run_for(kStampDrop - dev.now() + 1 * kSec);
  size_t from = mark();

  size_t tones = dev.trace_payloads("buzzer").size();
  dev.push();
  dev.run_for(1500 * kMs);
  EXPECT_EQ(count_of(lines_since(dev, from), "Long button\n"), 0u);
  EXPECT_EQ(count_of(buzzer_since(tones), "on period=1500us"), 1u);  // the push beep alone
  EXPECT_TRUE(sim::central().connected());
}

TEST_F(CorvaneLite, LongPressAcrossTheStampDropEndsTheLink) {
  connect(dev);
  dev.run_for(kStampDrop - dev.now() - 2 * kSec);
  size_t from = mark();

  dev.press(4 * kSec);
  dev.run_for(800 * kMs);
  Lines lines = lines_since(dev, from);
  unsigned pushed = 0;
  unsigned released = 0;
  for (const std::string& l : lines) {
    std::sscanf(l.c_str(), "pressed_time: %u", &pushed);
    std::sscanf(l.c_str(), "released_time: %u", &released);
  }
  ASSERT_LT(released, pushed);  // the press really spans the drop
  EXPECT_EQ(count_of(lines, "Long button\n"), 1u);
  EXPECT_FALSE(sim::central().connected());
}

TEST_F(CorvaneLite, TestTextGoesOutWithItsZeroOnlyWithNotificationsOn) {
  connect(dev);
  dev.run_for(2 * kSec);
  EXPECT_TRUE(sim::central().notifications().empty());

  notify_on(dev);
  dev.run_for(2 * kSec);
  const std::vector<std::string>& got = sim::central().notifications();
  ASSERT_FALSE(got.empty());
  for (const std::string& n : got) {
    EXPECT_EQ(n, kTest);
  }
}

}  // namespace
