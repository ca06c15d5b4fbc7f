// The pellora image through the world: its A and B periods, stop pushes, the hold counter and
// the click window, all read off the UART.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/central.h"
#include "sim/device.h"
#include "timing.h"
#include "uart_lines.h"

namespace {

using sim::kMs;
using sim::kSec;
using Lines = std::vector<std::string>;

// A gesture: the button pushed ('P') or released ('R') at times in ms from its start.
struct Step {
  int at_ms;
  char what;
};

class Pellora : public ::testing::Test {
 protected:
  sim::Device dev{"pellora"};

  void SetUp() override { dev.run_for(100 * kMs); }

  // Plays the steps, lets `total_ms` pass from the gesture's start, and returns the UART lines
  // printed meanwhile.
  Lines play(const std::vector<Step>& steps, int total_ms) {
    size_t mark = uart::mark(dev);
    int now = 0;
    for (const Step& s : steps) {
      dev.run_for(static_cast<sim::vtime_t>(s.at_ms - now) * kMs);
      now = s.at_ms;
      if (s.what == 'P') {
        dev.push();
      } else {
        dev.release();
      }
    }
    dev.run_for(static_cast<sim::vtime_t>(total_ms - now) * kMs);
    return uart::since(dev, mark);
  }
};

struct Gesture {
  const char* name;
  std::vector<Step> steps;
  int total_ms;
  Lines expected;
};

void PrintTo(const Gesture& g, std::ostream* os) { *os << g.name; }

class PelloraGestures : public Pellora, public ::testing::WithParamInterface<Gesture> {};

TEST_P(PelloraGestures, PrintTheirLines) { EXPECT_EQ(play(GetParam().steps, GetParam().total_ms), GetParam().expected); }

const Lines kClick = {"PowerOff timer start\n", "PowerOff timer stop\n"};

INSTANTIATE_TEST_SUITE_P(
    StateTable, PelloraGestures,
    ::testing::Values(
        Gesture{"SingleClickRunsTheAPeriod",
                {{0, 'P'}, {100, 'R'}},
                11000,
                {"PowerOff timer start\n", "PowerOff timer stop\n", "One Click\n", "Start  A Timer\n", "Stop A\n"}},
        Gesture{"DoubleClickRunsTheBPeriod",
                {{0, 'P'}, {100, 'R'}, {200, 'P'}, {300, 'R'}},
                11000,
                {"PowerOff timer start\n", "PowerOff timer stop\n", "PowerOff timer start\n", "PowerOff timer stop\n",
                 "Start B Timer\n", "Double Click\n", "Stop B Timer\n"}},
        Gesture{"ThirdQuickPushStopsTheBPeriod",
                {{0, 'P'}, {100, 'R'}, {200, 'P'}, {300, 'R'}, {450, 'P'}, {550, 'R'}},
                2000,
                {"PowerOff timer start\n", "PowerOff timer stop\n", "PowerOff timer start\n", "PowerOff timer stop\n",
                 "Start B Timer\n", "Double Click\n", "Stop button\n", "Stop B Timer\n", "PowerOff timer stop\n"}},
        Gesture{"PushDuringAPeriodStopsItAndCountsNothing",
                {{0, 'P'}, {100, 'R'}, {2000, 'P'}, {5000, 'R'}},
                6000,
                {"PowerOff timer start\n", "PowerOff timer stop\n", "One Click\n", "Start  A Timer\n", "Stop button\n",
                 "Stop A\n", "PowerOff timer stop\n"}},
        Gesture{"HoldCountsSecondsAndWarnsFromTheThird",
                {{0, 'P'}, {3500, 'R'}},
                4000,
                {"PowerOff timer start\n", "COUNT : 1\n", "COUNT : 2\n", "COUNT : 3\n", "Power Off!\n",
                 "PowerOff timer stop\n"}},
        Gesture{"HoldPastTheThirdSecondWarnsAtEveryFurtherOne",
                {{0, 'P'}, {4500, 'R'}},
                5000,
                {"PowerOff timer start\n", "COUNT : 1\n", "COUNT : 2\n", "COUNT : 3\n", "Power Off!\n", "COUNT : 4\n",
                 "Power Off!\n", "PowerOff timer stop\n"}},
        Gesture{"SecondHoldCountsFromOneAgain",
                {{0, 'P'}, {2500, 'R'}, {3000, 'P'}, {5500, 'R'}},
                6000,
                {"PowerOff timer start\n", "COUNT : 1\n", "COUNT : 2\n", "PowerOff timer stop\n", "PowerOff timer start\n",
                 "COUNT : 1\n", "COUNT : 2\n", "PowerOff timer stop\n"}},
        Gesture{"SecondPushHeldPastTheWindowStartsNothing",
                {{0, 'P'}, {100, 'R'}, {200, 'P'}, {900, 'R'}},
                2000,
                {"PowerOff timer start\n", "PowerOff timer stop\n", "PowerOff timer start\n", "PowerOff timer stop\n"}},
        // The held push lets its window lapse; the click after it opens a window of its own.
        Gesture{"PushHeldPastTheWindowThenAQuickClickIsASingleClick",
                {{0, 'P'}, {450, 'R'}, {550, 'P'}, {650, 'R'}},
                1500,
                {"PowerOff timer start\n", "PowerOff timer stop\n", "PowerOff timer start\n", "PowerOff timer stop\n",
                 "One Click\n", "Start  A Timer\n"}},
        Gesture{"SlowSecondClickStopsTheAPeriod",
                {{0, 'P'}, {100, 'R'}, {600, 'P'}, {700, 'R'}},
                1500,
                {"PowerOff timer start\n", "PowerOff timer stop\n", "One Click\n", "Start  A Timer\n", "Stop button\n",
                 "Stop A\n", "PowerOff timer stop\n"}}),
    [](const ::testing::TestParamInfo<Gesture>& i) { return std::string(i.param.name); });

// A stated time between two lines of a gesture: from the `nth` (0-based) line `from` to the
// first `to` after it, each taken when its first byte left the pin.
struct Interval {
  const char* name;
  std::vector<Step> steps;
  std::string from;
  int nth;
  std::string to;
  sim::vtime_t expected;
};

void PrintTo(const Interval& v, std::ostream* os) { *os << v.name; }

class PelloraTimes : public Pellora, public ::testing::WithParamInterface<Interval> {};

TEST_P(PelloraTimes, LineFollowsAfterItsTime) {
  const Interval& v = GetParam();
  size_t mark = uart::mark(dev);
  play(v.steps, 12000);
  std::vector<uart::Line> lines = uart::lines_since(dev, mark);
  auto it = lines.begin();
  for (int n = 0; n <= v.nth; ++n) {
    it = std::find_if(n == 0 ? it : it + 1, lines.end(), [&](const uart::Line& l) { return l.text == v.from; });
    ASSERT_NE(it, lines.end()) << v.from;
  }
  auto to = std::find_if(it + 1, lines.end(), [&](const uart::Line& l) { return l.text == v.to; });
  ASSERT_NE(to, lines.end()) << v.to;
  EXPECT_TRUE(timing::apart(it->first_byte, to->first_byte, v.expected));
}

// The push is seen when "PowerOff timer start\n" prints; the window ends 400 ms after it, not
// after the release; a period runs 10 s; the hold counter ticks each second.
INSTANTIATE_TEST_SUITE_P(
    Stated, PelloraTimes,
    ::testing::Values(
        Interval{"ClickWindowFromThePush", {{0, 'P'}, {100, 'R'}}, "PowerOff timer start\n", 0, "One Click\n", 400 * kMs},
        Interval{"APeriod", {{0, 'P'}, {100, 'R'}}, "One Click\n", 0, "Stop A\n", 10 * kSec},
        Interval{"BPeriod", {{0, 'P'}, {100, 'R'}, {200, 'P'}, {300, 'R'}}, "PowerOff timer stop\n", 1, "Stop B Timer\n",
                 10 * kSec},
        Interval{"FirstHoldSecond", {{0, 'P'}, {3500, 'R'}}, "PowerOff timer start\n", 0, "COUNT : 1\n", 1 * kSec},
        Interval{"ThirdHoldSecond", {{0, 'P'}, {3500, 'R'}}, "COUNT : 1\n", 0, "COUNT : 3\n", 2 * kSec}),
    [](const ::testing::TestParamInfo<Interval>& i) { return std::string(i.param.name); });

TEST_F(Pellora, StartsWithItsBannerAndTheOutputsLow) {
  EXPECT_EQ(uart::since(dev, 0), (Lines{"\r\n", "Device started.\r\n"}));
  EXPECT_EQ(dev.pin(23), 0);  // A_LED
  EXPECT_EQ(dev.pin(22), 0);  // B_LED
  for (int led = 17; led <= 20; ++led) EXPECT_EQ(dev.pin(led), 1) << led;  // board LEDs off
  EXPECT_EQ(dev.trace_payloads("adv").at(0), "start interval=40ms name=\"Lavique_Device\"");
}

TEST_F(Pellora, PeriodsDriveNoPin) {
  play({{0, 'P'}, {100, 'R'}}, 3000);
  play({{7500, 'P'}, {7600, 'R'}, {7700, 'P'}, {7800, 'R'}}, 10000);
  for (const auto& c : dev.pin_history(22)) EXPECT_EQ(c.level, 0);
  for (const auto& c : dev.pin_history(23)) EXPECT_EQ(c.level, 0);
}

// A long hold lets the window lapse, and its timer keeps expiring every 400 ms. The next
// window still lasts 400 ms from its push, wherever that timer was: tried at gaps after the hold
// that put the push at different points of the timer's period.
TEST_F(Pellora, WindowAfterALongHoldLasts400msFromItsPush) {
  for (int gap : {100, 230, 390}) {
    play({{0, 'P'}, {3500, 'R'}}, 3500 + gap);
    size_t mark = uart::mark(dev);
    EXPECT_EQ(play({{0, 'P'}, {50, 'R'}}, 1000),
              (Lines{"PowerOff timer start\n", "PowerOff timer stop\n", "One Click\n", "Start  A Timer\n"}))
        << gap;
    sim::vtime_t push_seen = uart::find(dev, "PowerOff timer start\n", mark).front().first_byte;
    sim::vtime_t click = uart::find(dev, "One Click\n", mark).front().first_byte;
    EXPECT_TRUE(timing::apart(push_seen, click, 400 * kMs)) << gap;
    play({{0, 'P'}, {100, 'R'}}, 500);  // the stop push
  }
}

// After a long hold every gesture gives what it gives from rest, wherever the lapsed window's
// running timer ticks: each is swept across one 400 ms period of that timer in 20 ms steps,
// and a stop push ends its period before the next hold.
struct AfterAHold {
  const char* name;
  std::vector<Step> steps;
  int total_ms;
  Lines expected;
  Lines stop;
};

void PrintTo(const AfterAHold& a, std::ostream* os) { *os << a.name; }

class PelloraAfterAHold : public Pellora, public ::testing::WithParamInterface<AfterAHold> {};

TEST_P(PelloraAfterAHold, GestureGivesWhatItGivesFromRest) {
  const AfterAHold& a = GetParam();
  for (int gap = 100; gap < 500; gap += 20) {
    play({{0, 'P'}, {700, 'R'}}, 700 + gap);
    EXPECT_EQ(play(a.steps, a.total_ms), a.expected) << a.name << " " << gap << " ms after the hold";
    EXPECT_EQ(play({{0, 'P'}, {100, 'R'}}, 500), a.stop) << gap;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPhase, PelloraAfterAHold,
    ::testing::Values(
        AfterAHold{"SingleClick",
                   {{0, 'P'}, {100, 'R'}},
                   1000,
                   {"PowerOff timer start\n", "PowerOff timer stop\n", "One Click\n", "Start  A Timer\n"},
                   {"Stop button\n", "Stop A\n", "PowerOff timer stop\n"}},
        AfterAHold{"DoubleClick",
                   {{0, 'P'}, {100, 'R'}, {200, 'P'}, {300, 'R'}},
                   1000,
                   {"PowerOff timer start\n", "PowerOff timer stop\n", "PowerOff timer start\n", "PowerOff timer stop\n",
                    "Start B Timer\n", "Double Click\n"},
                   {"Stop button\n", "Stop B Timer\n", "PowerOff timer stop\n"}},
        AfterAHold{"PushHeldPastItsWindowThenAQuickClick",
                   {{0, 'P'}, {450, 'R'}, {550, 'P'}, {650, 'R'}},
                   1500,
                   {"PowerOff timer start\n", "PowerOff timer stop\n", "PowerOff timer start\n", "PowerOff timer stop\n",
                    "One Click\n", "Start  A Timer\n"},
                   {"Stop button\n", "Stop A\n", "PowerOff timer stop\n"}}),
    [](const ::testing::TestParamInfo<AfterAHold>& i) { return std::string(i.param.name); });

TEST_F(Pellora, PairingIsRefusedAfterStartUpWhileTheButtonKeepsWorking) {
  auto& c = sim::central();
  c.connect();
  dev.run_for(500 * kMs);
  ASSERT_TRUE(c.connected());
  c.pair(sim::PairOptions{BLE_GAP_IO_CAPS_NONE, false, true, false, sim::PairOptions::Passkey::Displayed});
  dev.run_for(500 * kMs);
  EXPECT_EQ(c.sec_failure(), 0x85);
  EXPECT_TRUE(c.connected());
  EXPECT_FALSE(c.encrypted());
  EXPECT_TRUE(sim::bonds_in_flash().empty());
  EXPECT_EQ(play({{0, 'P'}, {100, 'R'}}, 1000),
            (Lines{"PowerOff timer start\n", "PowerOff timer stop\n", "One Click\n", "Start  A Timer\n"}));
}

TEST_F(Pellora, WritesFromTheAppHaveNoEffect) {
  auto& c = sim::central();
  c.connect();
  dev.run_for(500 * kMs);
  c.notify(true);
  dev.run_for(100 * kMs);
  size_t uart = dev.uart_text().size();
  for (const char* text : {"1", "2", "A", "B", "1\n", ""}) {
    c.write(text);
    dev.run_for(100 * kMs);
  }
  EXPECT_EQ(dev.uart_text().size(), uart);
  EXPECT_TRUE(c.notifications().empty());
  EXPECT_TRUE(c.connected());
}

TEST(PelloraDk, IsTheSameProgramUnderItsOwnName) {
  sim::Device dev("pellora-dk");
  dev.run_for(100 * kMs);
  EXPECT_EQ(uart::since(dev, 0), (Lines{"\r\n", "Device started.\r\n"}));
  EXPECT_EQ(dev.trace_payloads("adv").at(0), "start interval=40ms name=\"nRF52DK_Device\"");
}

}  // namespace
