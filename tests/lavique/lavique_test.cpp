// The lavique image through the world: the magnet-gated clicks, the two outputs that only the
// main loop switches, the power-off command and the connection hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/central.h"
#include "sim/device.h"
#include "sim/gpio.h"
#include "sim/kernel.h"
#include "timing.h"
#include "uart_lines.h"

namespace {

using sim::kMs;
using sim::kSec;
using sim::kUs;
using sim::vtime_t;
using Lines = std::vector<std::string>;

constexpr int kPiezo = 23;
constexpr int kUvcLed = 22;
constexpr int kMagnet = 24;
constexpr int kPairingLed = 17;

const std::string kMag1 = "MAGNETIC : 1\n";
const std::string kMag0 = "MAGNETIC : 0\n";

class Lavique : public ::testing::Test {
 protected:
  sim::Device dev{"lavique"};

  // Past the start-up beep, in the main loop, with the magnet in place.
  void SetUp() override {
    magnet(true);
    dev.run_for(300 * kMs);
  }

  void magnet(bool present) { dev.input(kMagnet, present ? sim::Drive::High : sim::Drive::Low); }
  void run_ms(int ms) { dev.run_for(static_cast<vtime_t>(ms) * kMs); }

  size_t mark() const { return uart::mark(dev); }
  Lines since(size_t m) const { return uart::since(dev, m); }

  // The changes of an output pin from `t` on.
  std::vector<sim::PinChange> changes(int pin, vtime_t t) const {
    std::vector<sim::PinChange> out;
    for (const auto& c : dev.pin_history(pin)) {
      if (c.time >= t) out.push_back(c);
    }
    return out;
  }

  void click() {
    dev.push();
    run_ms(100);
    dev.release();
  }
  void double_click() {
    click();
    run_ms(100);
    click();
  }
};

// ---- gestures and their UART lines ----

// A step of a gesture, at a time in ms from its start: the button pushed ('P') or released
// ('R'), the magnet put in place ('M') or taken away ('m').
struct Step {
  int at_ms;
  char what;
};

struct Gesture {
  const char* name;
  std::vector<Step> steps;
  int total_ms;
  Lines expected;
  int piezo;  // the outputs at the end
  int uvc;
};

void PrintTo(const Gesture& v, std::ostream* os) { *os << v.name; }

class LaviqueGestures : public Lavique, public ::testing::WithParamInterface<Gesture> {};

TEST_P(LaviqueGestures, PrintTheirLinesAndLeaveTheOutputs) {
  const Gesture& g = GetParam();
  size_t m = mark();
  int now = 0;
  for (const Step& s : g.steps) {
    run_ms(s.at_ms - now);
    now = s.at_ms;
    switch (s.what) {
      case 'P': dev.push(); break;
      case 'R': dev.release(); break;
      case 'M': magnet(true); break;
      case 'm': magnet(false); break;
    }
  }
  run_ms(g.total_ms - now);
  EXPECT_EQ(since(m), g.expected);
  EXPECT_EQ(dev.pin(kPiezo), g.piezo);
  EXPECT_EQ(dev.pin(kUvcLed), g.uvc);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, LaviqueGestures,
    ::testing::Values(
        Gesture{"SingleClickRunsTheCleaningPeriod",
                {{0, 'P'}, {100, 'R'}},
                11000,
                {kMag1, kMag1, kMag1, "One Click\n", "Start Cleaning\n", "Timeout cleaning\n", "Stop Cleaning\n"},
                0, 0},
        Gesture{"DoubleClickRunsTheUvcPeriod",
                {{0, 'P'}, {100, 'R'}, {200, 'P'}, {300, 'R'}},
                5000,
                {kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, "Start  UVC LED Timer\n", "Double Click\n", "Start UVC-LED\n"},
                0, 1},
        Gesture{"DoubleClickEndsAfterItsTenSeconds",
                {{0, 'P'}, {100, 'R'}, {200, 'P'}, {300, 'R'}},
                11000,
                {kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, "Start  UVC LED Timer\n", "Double Click\n", "Start UVC-LED\n",
                 "Timeout UVC LED\n", "Stop UVC LED Timer\n"},
                0, 0},
        Gesture{"PushDuringCleaningStopsIt",
                {{0, 'P'}, {100, 'R'}, {3000, 'P'}, {3100, 'R'}},
                4000,
                {kMag1, kMag1, kMag1, "One Click\n", "Start Cleaning\n", kMag1, kMag1, "cleaning Stop button\n",
                 "Stop Cleaning\n", kMag1},
                0, 0},
        Gesture{"PushDuringUvcStopsIt",
                {{0, 'P'}, {100, 'R'}, {200, 'P'}, {300, 'R'}, {3000, 'P'}, {3100, 'R'}},
                4000,
                {kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, "Start  UVC LED Timer\n", "Double Click\n", "Start UVC-LED\n",
                 kMag1, kMag1, "UVC Stop button\n", "Stop UVC LED Timer\n", kMag1},
                0, 0},
        Gesture{"ThirdQuickPushStopsTheUvcPeriod",
                {{0, 'P'}, {80, 'R'}, {160, 'P'}, {240, 'R'}, {320, 'P'}, {400, 'R'}},
                2000,
                {kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, "Start  UVC LED Timer\n", "Double Click\n", "Start UVC-LED\n",
                 kMag1, kMag1, "UVC Stop button\n", "Stop UVC LED Timer\n", kMag1},
                0, 0},
        Gesture{"TooSlowDoubleClickIsASingleClickAndItsStop",
                {{0, 'P'}, {100, 'R'}, {700, 'P'}, {800, 'R'}},
                2000,
                {kMag1, kMag1, kMag1, "One Click\n", "Start Cleaning\n", kMag1, kMag1, "cleaning Stop button\n",
                 "Stop Cleaning\n", kMag1},
                0, 0},
        Gesture{"PushesWithoutTheMagnetDoNothing",
                {{0, 'm'}, {100, 'P'}, {200, 'R'}, {300, 'P'}, {400, 'R'}, {500, 'P'}, {600, 'R'}},
                2000,
                {kMag0, kMag0, kMag0, kMag0, kMag0, kMag0},
                0, 0},
        Gesture{"PushHeldPastTheWindowIsNoClick",
                {{0, 'P'}, {1000, 'R'}},
                2000,
                {kMag1, kMag1, kMag1},
                0, 0},
        // The hold lets its window lapse and leaves the window's timer running; a window after it
        // lasts its 400 ms from its own push all the same, wherever that timer was.
        Gesture{"ClickAfterALongHoldIsASingleClick",
                {{0, 'P'}, {3500, 'R'}, {5120, 'P'}, {5220, 'R'}},
                6000,
                {kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, "One Click\n", "Start Cleaning\n"},
                1, 0},
        Gesture{"DoubleClickAfterALongHoldIsADoubleClick",
                {{0, 'P'}, {1000, 'R'}, {1050, 'P'}, {1150, 'R'}, {1250, 'P'}, {1350, 'R'}},
                2000,
                {kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, "Start  UVC LED Timer\n",
                 "Double Click\n", "Start UVC-LED\n"},
                0, 1},
        // A push held past its window's end counts for nothing, also after a lapsed window: the
        // quick click after it is a single click.
        Gesture{"PushHeldPastItsWindowAfterALongHoldThenAClickIsASingleClick",
                {{0, 'P'}, {1500, 'R'}, {2500, 'P'}, {2950, 'R'}, {3050, 'P'}, {3150, 'R'}},
                4000,
                {kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, kMag1, "One Click\n", "Start Cleaning\n"},
                1, 0},
        // The magnet's absence ends the output but not the period's timer; a click after its
        // return starts a period of its own, which lasts its 10 s: the first period's expiry
        // ends nothing.
        Gesture{"ClickAfterTheMagnetsReturnStartsAWholePeriod",
                {{0, 'P'}, {100, 'R'}, {2000, 'm'}, {3000, 'M'}, {4000, 'P'}, {4100, 'R'}},
                11000,
                {kMag1, kMag1, kMag1, "One Click\n", "Start Cleaning\n", kMag1, kMag1, kMag1, "One Click\n",
                 "Start Cleaning\n"},
                1, 0},
        Gesture{"ReleaseHiddenByTheGateLeavesTheButtonDown",
                {{0, 'P'}, {80, 'm'}, {100, 'R'}, {200, 'M'}},
                2000,
                {kMag1, kMag1, kMag0},
                0, 0}),
    [](const ::testing::TestParamInfo<Gesture>& info) { return std::string(info.param.name); });

// ---- the outputs ----

TEST_F(Lavique, SingleClickSwitchesThePiezoWithinAPassAndOffRightAfterThePeriod) {
  vtime_t pushed = dev.now();
  click();
  run_ms(11000);

  auto piezo = changes(kPiezo, pushed);
  ASSERT_EQ(piezo.size(), 2u);
  EXPECT_EQ(piezo[0].level, 1);
  EXPECT_EQ(piezo[1].level, 0);
  // Detection delay 50 ms, then the 400 ms click window, both on the 61 us RTC grid.
  EXPECT_TRUE(timing::apart(pushed, piezo[0].time, 450 * kMs));
  // The period is 163840 ticks, exactly 10 s; the main loop switches the pin off at once.
  EXPECT_TRUE(timing::apart(piezo[0].time, piezo[1].time, 10 * kSec));
  EXPECT_TRUE(changes(kUvcLed, pushed).empty());
}

// ---- each output through the magnet's absence ----

struct Output {
  const char* name;
  int pin;
  bool double_click;  // started by a double click, else by a single click
  Lines end;          // what its period's timer prints when it runs out
};

void PrintTo(const Output& o, std::ostream* os) { *os << o.name; }

class LaviqueOutputs : public Lavique, public ::testing::WithParamInterface<Output> {
 protected:
  void start() { GetParam().double_click ? double_click() : click(); }
};

// Nothing runs without the magnet: the first pass that misses it switches the output off. The
// period's timer runs out with its lines as it would have, and the magnet's return switches
// nothing on again.
TEST_P(LaviqueOutputs, MagnetTakenAwaySwitchesTheOutputOffWithinAPass) {
  const Output& o = GetParam();
  start();
  run_ms(2000);
  ASSERT_EQ(dev.pin(o.pin), 1);
  size_t m = mark();

  vtime_t gone = dev.now();
  magnet(false);
  run_ms(10000);
  auto off = changes(o.pin, gone);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].level, 0);
  EXPECT_LT(off[0].time - gone, sim::kRtcTick);
  EXPECT_EQ(since(m), o.end);

  vtime_t back = dev.now();
  magnet(true);
  run_ms(1000);
  EXPECT_TRUE(changes(o.pin, back).empty());
  EXPECT_TRUE(changes(o.pin == kPiezo ? kUvcLed : kPiezo, 0).empty());
}

// A magnet cut clears the period's flag but leaves its timer running; a click of the same kind
// after the magnet's return starts the period again, and that period lasts its 10 s: the
// first period's expiry prints nothing and ends nothing.
TEST_P(LaviqueOutputs, PeriodStartedAgainAfterAMagnetCutLastsItsTenSeconds) {
  const Output& o = GetParam();
  start();
  run_ms(2000);
  magnet(false);
  run_ms(1000);
  magnet(true);
  run_ms(1000);
  size_t m = mark();
  vtime_t again = dev.now();
  start();
  run_ms(11000);

  auto period = changes(o.pin, again);
  ASSERT_EQ(period.size(), 2u);
  EXPECT_EQ(period[0].level, 1);
  EXPECT_EQ(period[1].level, 0);
  EXPECT_TRUE(timing::apart(period[0].time, period[1].time, 10 * kSec));
  std::vector<uart::Line> lines = uart::lines_since(dev, m);
  auto ending = std::find_if(lines.begin(), lines.end(), [&](const uart::Line& l) { return l.text == o.end[0]; });
  ASSERT_NE(ending, lines.end());
  EXPECT_GT(ending->first_byte, period[0].time + 9900 * kMs);
  Lines tail;
  for (auto it = ending; it != lines.end(); ++it) tail.push_back(it->text);
  EXPECT_EQ(tail, o.end);
}

INSTANTIATE_TEST_SUITE_P(
    Both, LaviqueOutputs,
    ::testing::Values(Output{"Piezo", kPiezo, false, {"Timeout cleaning\n", "Stop Cleaning\n"}},
                      Output{"UvcLed", kUvcLed, true, {"Timeout UVC LED\n", "Stop UVC LED Timer\n"}}),
    [](const ::testing::TestParamInfo<Output>& info) { return std::string(info.param.name); });

TEST_F(Lavique, MagnetMissingForOnePassEndsTheOutputForTheRestOfThePeriod) {
  click();
  run_ms(2000);
  ASSERT_EQ(dev.pin(kPiezo), 1);
  size_t m = mark();

  vtime_t dropped = dev.now();
  magnet(false);
  dev.run_for(5 * kUs);
  magnet(true);
  run_ms(10000);

  auto piezo = changes(kPiezo, dropped);
  ASSERT_EQ(piezo.size(), 1u);
  EXPECT_EQ(piezo[0].level, 0);
  EXPECT_LT(piezo[0].time - dropped, 50 * kUs);
  EXPECT_EQ(since(m), (Lines{"Timeout cleaning\n", "Stop Cleaning\n"}));
}

// A single click whose window ends while the magnet is away never lights the transducer,
// though its period still runs out. The request it leaves behind must not keep the output off
// for the clicks that follow.
TEST_F(Lavique, ClickCutShortByTheMagnetLeavesThePiezoOffAndLaterClicksStillSwitchIt) {
  vtime_t start = dev.now();
  size_t m = mark();
  click();
  run_ms(100);
  magnet(false);
  run_ms(11000);
  EXPECT_TRUE(changes(kPiezo, start).empty());
  EXPECT_EQ(since(m), (Lines{kMag1, kMag1, kMag1, "One Click\n", "Timeout cleaning\n", "Stop Cleaning\n"}));

  magnet(true);
  run_ms(100);
  for (int round = 0; round < 2; ++round) {
    vtime_t t = dev.now();
    m = mark();
    click();
    run_ms(1000);
    Lines lines = since(m);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Start Cleaning\n"), lines.end()) << "round " << round;
    auto on = changes(kPiezo, t);
    ASSERT_EQ(on.size(), 1u) << "round " << round;
    EXPECT_EQ(on[0].level, 1);
    run_ms(10000);
    EXPECT_EQ(dev.pin(kPiezo), 0);
  }
}

// The same for UV-C. Its request is raised at the release of a double click, which the gate
// lets through only with the magnet present, so the magnet has to go in the few microseconds
// between that release and the main loop's next look at it: the test searches that moment.
TEST(LaviqueUvc, DoubleClickCutShortByTheMagnetLeavesTheLedOffAndTheNextDoubleClickStillSwitchesIt) {
  const vtime_t hold = 1638 * sim::kRtcTick;  // about 100 ms, on the RTC's grid
  std::unique_ptr<sim::Device> dev;
  bool cut_short = false;
  for (vtime_t x = 0; x < 400 * kUs && !cut_short; x += 2 * kUs) {
    dev.reset();
    dev = std::make_unique<sim::Device>("lavique");
    dev->input(kMagnet, sim::Drive::High);
    dev->run_for(300 * kMs - 300 * kMs % sim::kRtcTick + sim::kRtcTick);
    dev->press(hold);
    dev->run_for(hold);
    dev->press(hold);
    // The release is seen 819 ticks (50 ms) later.
    dev->run_for(819 * sim::kRtcTick - 100 * kUs + x);
    dev->input(kMagnet, sim::Drive::Low);
    dev->run_for(20 * kMs);
    Lines lines = uart::since(*dev, 0);
    cut_short = std::count(lines.begin(), lines.end(), "Double Click\n") == 1 &&
                std::count(lines.begin(), lines.end(), "Start UVC-LED\n") == 0;
  }
  ASSERT_TRUE(cut_short) << "no moment found between the release and the loop's next pass";
  EXPECT_EQ(dev->pin(kUvcLed), 0);

  // With the magnet back, the next double click lights the LED although the request it raises
  // finds the earlier one still pending.
  dev->input(kMagnet, sim::Drive::High);
  dev->run_for(100 * kMs);
  size_t m = uart::mark(*dev);
  dev->press(100 * kMs);
  dev->run_for(100 * kMs);
  dev->press(100 * kMs);
  dev->run_for(200 * kMs);
  Lines lines = uart::since(*dev, m);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Start UVC-LED\n"), lines.end());
  EXPECT_EQ(dev->pin(kUvcLed), 1);
}

TEST(LaviqueStartUp, BannerThenOneBeepOf200msAt1500usWhileAdvertising) {
  sim::Device dev{"lavique"};
  dev.input(kMagnet, sim::Drive::High);
  dev.run_for(500 * kMs);
  EXPECT_EQ(uart::since(dev, 0), (Lines{"\r\n", "Lavique Device started.\r\n"}));

  const auto& waves = sim::gpio().waveforms();
  ASSERT_EQ(waves.size(), 1u);
  EXPECT_EQ(waves[0].pin, 25);
  EXPECT_EQ(waves[0].period, 1500 * kUs);
  EXPECT_EQ(waves[0].low_part, 750 * kUs);
  // A busy wait, which the stack's processing at each advertising event lengthens.
  EXPECT_TRUE(timing::busy_wait_advertising(waves[0].start, waves[0].end, 200 * kMs));
  vtime_t adv_started = 0;
  for (const auto& l : dev.trace()) {
    if (l.channel == "adv" && l.payload.rfind("start ", 0) == 0) {
      adv_started = l.time;
      break;
    }
  }
  ASSERT_NE(adv_started, 0);
  EXPECT_LT(adv_started, waves[0].start);

  EXPECT_EQ(dev.pin(25), 1);  // the buzzer idles high
  EXPECT_EQ(dev.pin(kPiezo), 0);
  EXPECT_EQ(dev.pin(kUvcLed), 0);
  for (int led = 17; led <= 20; ++led) EXPECT_EQ(dev.pin(led), 1) << led;
}

// Without the magnet the button is not heeded and the loop writes neither output; the magnet's
// arrival alone switches nothing, and the first click then runs its period.
TEST(LaviqueWithoutMagnet, OutputsStayLowFromStartUpUntilTheMagnetArrivesAndAClickFollows) {
  sim::Device dev{"lavique"};
  dev.input(kMagnet, sim::Drive::Low);
  dev.run_for(300 * kMs);  // the main loop runs
  auto changed_since = [&](int pin, vtime_t t) {
    std::vector<sim::PinChange> h = dev.pin_history(pin);
    return std::any_of(h.begin(), h.end(), [&](const sim::PinChange& c) { return c.time >= t; });
  };
  dev.run_for(700 * kMs);
  size_t m = uart::mark(dev);
  for (int i = 0; i < 3; ++i) {
    dev.press(100 * kMs);
    dev.run_for(150 * kMs);
  }
  dev.run_for(11 * kSec);
  EXPECT_EQ(uart::since(dev, m), Lines(6, kMag0));
  EXPECT_FALSE(changed_since(kPiezo, 0) || changed_since(kUvcLed, 0));

  dev.input(kMagnet, sim::Drive::High);
  dev.run_for(1 * kSec);
  EXPECT_FALSE(changed_since(kPiezo, 0) || changed_since(kUvcLed, 0));
  m = uart::mark(dev);
  dev.press(100 * kMs);
  dev.run_for(1 * kSec);
  EXPECT_EQ(uart::since(dev, m), (Lines{kMag1, kMag1, kMag1, "One Click\n", "Start Cleaning\n"}));
  EXPECT_EQ(dev.pin(kPiezo), 1);
  EXPECT_EQ(dev.pin(kUvcLed), 0);
  EXPECT_FALSE(dev.halted());
}

// ---- the app commands and the link ----

class LaviqueLinked : public Lavique {
 protected:
  void SetUp() override {
    Lavique::SetUp();
    sim::central().connect();
    run_ms(200);
    sim::central().notify(true);
    run_ms(200);
    ASSERT_TRUE(sim::central().connected());
  }
};

TEST_F(LaviqueLinked, OneSwitchesTheDeviceOffAtOnceWithBothOutputsOff) {
  double_click();
  run_ms(500);
  ASSERT_EQ(dev.pin(kUvcLed), 1);
  size_t m = mark();

  sim::central().write("1");
  ASSERT_TRUE(dev.run_until([&] { return dev.off(); }, 200 * kMs));
  // System OFF keeps the pins as they are: nothing may be left driving the UV-C LED or the
  // transducer in a switched-off device.
  EXPECT_EQ(dev.pin(kUvcLed), 0);
  EXPECT_EQ(dev.pin(kPiezo), 0);
  EXPECT_TRUE(since(m).empty());
}

TEST_F(LaviqueLinked, OneWithATrailingZeroSwitchesOff) {
  sim::central().write(std::string("1\0", 2));
  EXPECT_TRUE(dev.run_until([&] { return dev.off(); }, 200 * kMs));
}

TEST_F(LaviqueLinked, OtherTextsDoNothingAndGetNoAnswer) {
  size_t m = mark();
  size_t answers = sim::central().notifications().size();
  for (const char* text : {"1\n", "1\r\n", "11", "2", "3", "4", "5", "off", ""}) {
    sim::central().write(text);
    run_ms(100);
    EXPECT_FALSE(dev.off()) << text;
  }
  EXPECT_FALSE(dev.halted());
  EXPECT_TRUE(since(m).empty());
  EXPECT_EQ(sim::central().notifications().size(), answers);
}

TEST_F(LaviqueLinked, ButtonWakesTheDeviceFromSystemOffIntoAFreshStartUp) {
  click();
  run_ms(1000);
  sim::central().write("1");
  ASSERT_TRUE(dev.run_until([&] { return dev.off(); }, 200 * kMs));
  unsigned boots = dev.boots();
  size_t m = mark();

  run_ms(1000);
  EXPECT_TRUE(dev.off());
  dev.push();
  run_ms(500);
  dev.release();
  run_ms(500);
  EXPECT_FALSE(dev.off());
  EXPECT_EQ(dev.boots(), boots + 1);
  Lines lines = since(m);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\r\n");
  EXPECT_EQ(lines[1], "Lavique Device started.\r\n");
  // Nothing of the period from before survives.
  EXPECT_EQ(dev.pin(kPiezo), 0);
}

TEST_F(Lavique, PairingLedLightsAtTheFirstLinkAndStaysLit) {
  // Off from start-up, and no blinking while advertising.
  vtime_t t = dev.now();
  run_ms(3000);
  EXPECT_EQ(dev.pin(kPairingLed), 1);
  EXPECT_TRUE(changes(kPairingLed, t).empty());

  sim::central().connect();
  run_ms(300);
  EXPECT_EQ(dev.pin(kPairingLed), 0);
  sim::central().disconnect();
  run_ms(2000);
  EXPECT_EQ(dev.pin(kPairingLed), 0);
  sim::central().connect();
  run_ms(300);
  sim::central().disconnect();
  run_ms(300);
  EXPECT_EQ(dev.pin(kPairingLed), 0);
}

TEST_F(LaviqueLinked, PairingIsRefusedAndTheLinkStaysUsable) {
  sim::central().pair({BLE_GAP_IO_CAPS_NONE, false, true});
  run_ms(1000);
  EXPECT_EQ(sim::central().sec_failure(), 0x85);
  EXPECT_FALSE(sim::central().paired());
  EXPECT_TRUE(sim::central().connected());
  EXPECT_TRUE(sim::bonds_in_flash().empty());

  sim::central().write("1");
  EXPECT_TRUE(dev.run_until([&] { return dev.off(); }, 200 * kMs));
}

// ---- the main loop and the interrupts ----

// An interrupt can land between any two steps of a pass. The click window's end (an RTC1
// interrupt) raises the cleaning request; when the pass it lands in has already tested the
// period flag, the request waits for the next pass, which switches the transducer on. Clicks a
// tick apart meet the loop at other points of its pass. Each pass begins with its
// pm_sec_params_set.
TEST(LaviquePass, ARequestThatLandsAfterThePassTestedItsFlagIsActedOnInTheNextPass) {
  int same_pass = 0;
  int next_pass = 0;
  for (int i = 0; i < 12; ++i) {
    sim::Device dev{"lavique"};
    dev.input(kMagnet, sim::Drive::High);
    dev.run_for(300 * kMs + static_cast<vtime_t>(i) * sim::kRtcTick);
    std::vector<vtime_t> passes;
    std::vector<vtime_t> rtc1;
    sim::kernel().set_watch({[&passes](const char* call) {
                               if (std::strcmp(call, "pm_sec_params_set") == 0) passes.push_back(sim::kernel().now());
                             },
                             [&rtc1](int irq) {
                               if (irq == sim::IRQ_RTC1) rtc1.push_back(sim::kernel().now());
                             }});
    dev.push();
    dev.run_for(100 * kMs);
    dev.release();
    dev.run_for(400 * kMs);
    sim::kernel().set_watch({});

    std::vector<sim::PinChange> on = dev.pin_history(kPiezo);
    ASSERT_FALSE(on.empty()) << "click " << i;
    vtime_t pin_at = on.back().time;
    ASSERT_EQ(on.back().level, 1) << "click " << i;
    // The window's end: the last RTC1 interrupt before the output came on.
    auto irq = std::upper_bound(rtc1.begin(), rtc1.end(), pin_at);
    ASSERT_NE(irq, rtc1.begin());
    vtime_t request_at = *(irq - 1);
    auto pass_of = [&passes](vtime_t t) { return std::upper_bound(passes.begin(), passes.end(), t) - passes.begin(); };
    long later = pass_of(pin_at) - pass_of(request_at);
    ASSERT_GE(later, 0) << "click " << i;
    ASSERT_LE(later, 1) << "click " << i << ": the request waited more than a pass";
    (later == 0 ? same_pass : next_pass) += 1;
  }
  EXPECT_GT(same_pass, 0);
  EXPECT_GT(next_pass, 0);
}

}  // namespace
