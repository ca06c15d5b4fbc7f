// The lavique-lite image through the world: the click messages with their stamps, the
// double-click window (also where the stamps fall back to 0), the hold counter, the pairing LED
// and the reset at every disconnection.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include "sim/central.h"
#include "sim/device.h"
#include "timing.h"
#include "uart_lines.h"

namespace {

using sim::kMs;
using sim::kSec;
using sim::vtime_t;
using Lines = std::vector<std::string>;

constexpr int kPairingLed = 17;

class LaviqueLite : public ::testing::Test {
 protected:
  sim::Device dev{"lavique-lite"};

  void SetUp() override { dev.run_for(300 * kMs); }

  void run_ms(double ms) { dev.run_for(static_cast<vtime_t>(ms * static_cast<double>(kMs))); }
  // Runs on to the absolute virtual time `s` (seconds since power-on).
  void run_to(double s) { dev.run_for(static_cast<vtime_t>(s * static_cast<double>(kSec)) - dev.now()); }

  size_t mark() const { return uart::mark(dev); }
  Lines since(size_t m) const { return uart::since(dev, m); }
  // Only the click messages.
  Lines clicks_since(size_t m) const {
    Lines out;
    for (const std::string& l : since(m)) {
      if (l == "One click\n" || l == "Double Click!\n") out.push_back(l);
    }
    return out;
  }

  void click() {
    dev.push();
    run_ms(100);
    dev.release();
  }
};

int stamp_in(const std::string& line, const std::string& prefix) {
  size_t at = line.find(prefix);
  if (at == std::string::npos) return -1;
  return std::stoi(line.substr(at + prefix.size()));
}

TEST_F(LaviqueLite, ShortPressPrintsItsStampsAndOneClick) {
  vtime_t pushed = dev.now();
  size_t m = mark();
  click();
  run_ms(500);

  Lines lines = since(m);
  ASSERT_EQ(lines.size(), 3u);
  // "Button pressed" has no line end of its own: the push stamp continues its line.
  ASSERT_EQ(lines[0].rfind("Button pressedpressed_time: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "One click\n");
  ASSERT_EQ(lines[2].rfind("released_time: ", 0), 0u) << lines[2];

  // Stamps count 2 ms units of the RTC that started at boot; the push is seen 50 ms after it
  // happened, and 100 ms of holding are 50 units.
  int pressed = stamp_in(lines[0], "pressed_time: ");
  int released = stamp_in(lines[2], "released_time: ");
  EXPECT_NEAR(pressed, static_cast<double>(pushed + 50 * kMs) / static_cast<double>(2 * kMs), 2);
  EXPECT_EQ(released - pressed, 50);
}

struct Pushes {
  const char* name;
  std::vector<double> at_s;  // absolute times of the pushes, each held 100 ms
  Lines expected;
};

void PrintTo(const Pushes& v, std::ostream* os) { *os << v.name; }

class LaviqueLiteClicks : public LaviqueLite, public ::testing::WithParamInterface<Pushes> {};

TEST_P(LaviqueLiteClicks, PrintSingleAndDoubleClicks) {
  size_t m = mark();
  for (double t : GetParam().at_s) {
    run_to(t);
    click();
  }
  run_ms(1500);
  EXPECT_EQ(clicks_since(m), GetParam().expected);
}

const std::string kOne = "One click\n";
const std::string kDouble = "Double Click!\n";

// The RTC starts at boot: its stamp falls from 131071 to 0 at 262.144 s, and the counter itself
// wraps at 1024 s, where the stamp falls from 118783 to 0.
INSTANTIATE_TEST_SUITE_P(
    Window, LaviqueLiteClicks,
    ::testing::Values(
        Pushes{"PushesSixTenthsApartAreADoubleClick", {1.0, 1.6}, {kOne, kDouble}},
        // A push after the window's limit is a single click that opens a window of its own, so
        // two pushes half a second apart are a double click whatever came before.
        Pushes{"LatePushOpensAWindowOfItsOwn", {0.55, 2.05, 2.55}, {kOne, kOne, kDouble}},
        Pushes{"EveryLatePushOpensAWindow", {1.0, 2.5, 4.0, 5.5, 6.0}, {kOne, kOne, kOne, kOne, kDouble}},
        Pushes{"ThirdPushAfterADoubleClickOpensANewWindow", {1.0, 1.5, 1.8, 3.5}, {kOne, kDouble, kOne, kOne}},
        Pushes{"WindowOpenedJustBeforeTheStampFallsEndsInTime", {261.6, 266.6}, {kOne, kOne}},
        Pushes{"DoubleClickAcrossTheStampsFall", {261.9, 262.5}, {kOne, kDouble}},
        Pushes{"WindowOpenedJustBeforeTheCounterWrapsEndsInTime", {1023.6, 1030.0}, {kOne, kOne}},
        Pushes{"DoubleClickAcrossTheCounterWrap", {1023.7, 1024.3}, {kOne, kDouble}},
        Pushes{"PushMinutesAfterAWindowOpenedIsNoDoubleClick", {1.0, 300.0}, {kOne, kOne}}),
    [](const ::testing::TestParamInfo<Pushes>& info) { return std::string(info.param.name); });

// The window ends 500 stamp units (1 s) after the push that opened it. A second push stamped
// below the limit is a double click; one on the limit or above it is a single click that opens
// a window of its own. The test moves the second push across the limit a few RTC ticks at a
// time, each on a fresh device, and reads its stamp from its own line; the third and fourth
// pushes tell a window the second push opened (the third doubles it) from one it closed (the
// third opens one, the fourth doubles it).
TEST(LaviqueLiteWindowLimit, PushOnTheLimitCountsAsAfterIt) {
  std::vector<std::pair<int, Lines>> seen;  // the second push's stamp difference, clicks from it on
  std::set<int> diffs;
  for (vtime_t offset = 996 * kMs; offset <= 1004 * kMs; offset += 7 * sim::kRtcTick) {
    sim::Device dev("lavique-lite");
    dev.run_for(300 * kMs);
    size_t m = uart::mark(dev);
    vtime_t first = dev.now();
    dev.press(50 * kMs);
    dev.run_for(first + offset - dev.now());
    size_t second = uart::mark(dev);
    dev.press(50 * kMs);
    dev.run_for(100 * kMs);
    dev.press(50 * kMs);
    dev.run_for(200 * kMs);
    dev.press(50 * kMs);
    dev.run_for(200 * kMs);

    Lines lines = uart::since(dev, m);
    ASSERT_FALSE(lines.empty());
    Lines from_second = uart::since(dev, second);
    int diff = stamp_in(from_second.front(), "pressed_time: ") - stamp_in(lines.front(), "pressed_time: ");
    Lines clicks;
    for (const std::string& l : from_second) {
      if (l == kOne || l == kDouble) clicks.push_back(l);
    }
    seen.emplace_back(diff, clicks);
    diffs.insert(diff);
  }
  ASSERT_TRUE(diffs.count(499) && diffs.count(500) && diffs.count(501)) << "the pushes missed the limit";
  for (const auto& [diff, clicks] : seen) {
    if (diff < 500) {
      EXPECT_EQ(clicks, (Lines{kDouble, kOne, kDouble})) << diff;
    } else {
      EXPECT_EQ(clicks, (Lines{kOne, kDouble, kOne})) << diff;
    }
  }
}

TEST_F(LaviqueLite, HoldCountsSecondsAndAnnouncesPowerOffAtTheSecond) {
  size_t m = mark();
  dev.press(3500 * kMs);
  run_ms(1000);
  Lines first = since(m);
  Lines counts;
  for (const std::string& l : first) {
    if (l.rfind("COUNT", 0) == 0 || l == "Power Off!\n") counts.push_back(l);
  }
  EXPECT_EQ(counts, (Lines{"COUNT : 1\n", "COUNT : 2\n", "Power Off!\n", "COUNT : 3\n"}));
  // A second apart from the push's line.
  vtime_t pushed = uart::lines_since(dev, m).front().first_byte;
  for (int n = 1; n <= 3; ++n) {
    vtime_t at = uart::find(dev, "COUNT : " + std::to_string(n) + "\n", m).front().first_byte;
    EXPECT_TRUE(timing::apart(pushed, at, n * kSec)) << "COUNT " << n;
  }

  m = mark();
  dev.press(2500 * kMs);
  run_ms(1000);
  counts.clear();
  for (const std::string& l : since(m)) {
    if (l.rfind("COUNT", 0) == 0 || l == "Power Off!\n") counts.push_back(l);
  }
  EXPECT_EQ(counts, (Lines{"COUNT : 1\n", "COUNT : 2\n", "Power Off!\n"}));
}

// A button held through start-up is taken as the button's state; its release follows no
// stamped push and prints nothing.
TEST(LaviqueLiteStartUp, ReleaseWithoutAStampedPushPrintsNothing) {
  sim::Device dev("lavique-lite");
  dev.push();
  dev.run_for(1500 * kMs);
  size_t m = uart::mark(dev);
  dev.release();
  dev.run_for(3 * kSec);
  EXPECT_TRUE(uart::since(dev, m).empty());
  EXPECT_FALSE(dev.halted());
}

TEST_F(LaviqueLite, DisconnectionResetsTheChipIntoAFreshStartUp) {
  // An open double-click window, which a surviving variable would turn into a double click.
  click();
  run_ms(100);
  sim::central().connect();
  run_ms(200);
  ASSERT_TRUE(sim::central().connected());
  EXPECT_EQ(dev.pin(kPairingLed), 0);
  run_ms(1500);
  EXPECT_EQ(dev.pin(kPairingLed), 0);  // no blinking during the link

  unsigned boots = dev.boots();
  size_t m = mark();
  size_t beeps = dev.trace_payloads("buzzer").size();
  sim::central().disconnect();
  run_ms(500);
  EXPECT_EQ(dev.boots(), boots + 1);
  EXPECT_EQ(since(m), (Lines{"Scanning Start\n", "Disconnected\n", "\r\n", "Lavique Device started.\r\n", "Scanning Start\n"}));
  Lines buzzer = dev.trace_payloads("buzzer");
  ASSERT_EQ(buzzer.size(), beeps + 2);
  EXPECT_EQ(buzzer[beeps], "on period=1500us");

  m = mark();
  click();
  run_ms(300);
  EXPECT_EQ(clicks_since(m), (Lines{kOne}));
  m = mark();
  dev.press(1500 * kMs);
  run_ms(200);
  Lines counts;
  for (const std::string& l : since(m)) {
    if (l.rfind("COUNT", 0) == 0) counts.push_back(l);
  }
  EXPECT_EQ(counts, (Lines{"COUNT : 1\n"}));
  // Advertising again, with the blinker.
  run_ms(2500);
  EXPECT_GE(dev.pin_history(kPairingLed).size(), 2u);
}

TEST_F(LaviqueLite, PairingLedBlinksWhileAdvertisingAndStaysOnWhileConnected) {
  vtime_t t = dev.now();
  run_ms(3000);
  int toggles = 0;
  for (const auto& c : dev.pin_history(kPairingLed)) {
    if (c.time >= t) ++toggles;
  }
  EXPECT_EQ(toggles, 3);

  std::vector<sim::PinChange> h = dev.pin_history(kPairingLed);
  for (size_t i = h.size() - 2; i < h.size(); ++i) {
    EXPECT_TRUE(timing::apart(h[i - 1].time, h[i].time, 1 * kSec));
  }

  sim::central().connect();
  run_ms(300);
  t = dev.now();
  run_ms(3000);
  EXPECT_EQ(dev.pin(kPairingLed), 0);
  for (const auto& c : dev.pin_history(kPairingLed)) {
    EXPECT_LT(c.time, t);
  }
}

TEST_F(LaviqueLite, AppTextsDoNothing) {
  sim::central().connect();
  run_ms(200);
  sim::central().notify(true);
  run_ms(200);
  size_t m = mark();
  for (const char* text : {"1", "2", "3", "4", "5", "1\n"}) {
    sim::central().write(text);
    run_ms(100);
  }
  EXPECT_TRUE(since(m).empty());
  EXPECT_TRUE(sim::central().notifications().empty());
  EXPECT_FALSE(dev.off());
  EXPECT_FALSE(dev.halted());
  EXPECT_TRUE(sim::central().connected());
}

TEST_F(LaviqueLite, PairingIsRefusedAndTheLinkStaysUp) {
  unsigned boots = dev.boots();
  sim::central().connect();
  run_ms(200);
  sim::central().pair({BLE_GAP_IO_CAPS_NONE, false, true});
  run_ms(1000);
  EXPECT_EQ(sim::central().sec_failure(), 0x85);
  EXPECT_TRUE(sim::central().connected());
  EXPECT_EQ(dev.boots(), boots);
}

}  // namespace
