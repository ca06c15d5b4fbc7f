// The scenario language: parsing, refusal of bad lines, and a run through the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "sim/central.h"
#include "sim/device.h"
#include "sim/i2c.h"
#include "sim/mpu6050.h"
#include "sim/scenario.h"

namespace {

TEST(Scenario, TokenizerKeepsQuotedStringsWholeAndUnescapes) {
  sim::Args a = sim::tokenize(R"(uart "a b\r\n\x41\"\\" # comment)");
  ASSERT_EQ(a.words.size(), 2u);
  EXPECT_EQ(a.words[0], "uart");
  EXPECT_EQ(a.words[1], std::string("a b\r\nA\"\\"));
  EXPECT_TRUE(a.quoted[1]);
}

TEST(Scenario, DurationsInEveryUnit) {
  EXPECT_EQ(sim::parse_duration("250us"), 250 * sim::kUs);
  EXPECT_EQ(sim::parse_duration("20ms"), 20 * sim::kMs);
  EXPECT_EQ(sim::parse_duration("1.5s"), 1500 * sim::kMs);
  EXPECT_EQ(sim::parse_duration("2min"), 120 * sim::kSec);
  EXPECT_EQ(sim::parse_duration("1h"), 3600 * sim::kSec);
  EXPECT_EQ(sim::parse_duration("0.5h"), 1800 * sim::kSec);
  EXPECT_EQ(sim::parse_duration("0s"), 0u);
  EXPECT_EQ(sim::parse_duration("0.5us"), sim::kUs / 2);
  // A fraction finer than the clock is rounded to its unit of 1/256 us.
  EXPECT_EQ(sim::parse_duration("0.004us"), 1u);
  // The whole part counts exactly, also far beyond what a double holds to the unit.
  EXPECT_EQ(sim::parse_duration("36028797018s"), 36028797018ull * sim::kSec);
}

// What a message shows of a word: valid UTF-8 as it is, control characters and bytes that are
// no UTF-8 as \xNN, so that nothing acts on the terminal or shows as something it is not.
TEST(Scenario, MessagesEscapeControlCharactersAndBytesThatAreNoUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // é and € stay
      {"\x1B[2J", "\\x1B[2J"},                                      // an escape sequence
      {"a\x7F", "a\\x7F"},
      {"\xC2\x9B", "\\xC2\\x9B"},                                 // C1 control, encoded
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"\xC0\xAF", "\\xC0\\xAF"},                                 // overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                        // a surrogate
      {"\xE2\x82", "\\xE2\\x82"},                                 // cut short
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},              // beyond U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sim::shown(in), out) << ::testing::PrintToString(in);
}

struct Bad {
  std::string text;
  int line;
  const char* reason;
};

void PrintTo(const Bad& b, std::ostream* os) { *os << "line " << b.line << ": " << b.reason; }

class ScenarioRefuses : public ::testing::TestWithParam<Bad> {};

TEST_P(ScenarioRefuses, BadLinesWithTheirNumber) {
  try {
    sim::parse_scenario(GetParam().text);
    FAIL() << "accepted";
  } catch (const sim::ScenarioError& e) {
    EXPECT_EQ(e.line, GetParam().line);
    EXPECT_NE(e.reason.find(GetParam().reason), std::string::npos) << e.reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, ScenarioRefuses,
                         ::testing::Values(Bad{"run 1s\nfly away\n", 2, "unknown action 'fly'"},
                                           // A link's notification queue holds one at least.
                                           Bad{"connect queue=0\n", 1, "queue must be 1 to 255"},
                                           Bad{"connect queue=256\n", 1, "queue must be 1 to 255"},
                                           Bad{"run\n", 1, "usage: run"},
                                           Bad{"# c\n\nrun 5parsecs\n", 3, "bad duration"},
                                           Bad{"run 1s\nuart \"open\n", 2, "unterminated"},
                                           Bad{"input 40 1\n", 1, "pin must be"},
                                           Bad{"input 24 maybe\n", 1, "0, 1 or open"},
                                           Bad{"uart \"\\q\"\n", 1, "unknown escape"},
                                           // Past the end of the virtual clock, in one step or in two.
                                           Bad{"run 40000000000s\n", 1, "beyond the virtual clock"},
                                           Bad{"run 1s\nrun 30000000000s\npress 30000000000s\n", 3,
                                               "pass the end of the virtual clock"},
                                           // A zero byte no longer cuts a number short.
                                           Bad{std::string("battery 2\0.9\n", 13), 1, "control byte 0x00"},
                                           Bad{std::string("input 1\0003 0\n", 12), 1, "control byte 0x00"},
                                           Bad{"input 010 1\n", 1, "leading zero"},
                                           // No leading zero in any number, also a decimal one.
                                           Bad{"run 010ms\n", 1, "'010' has a leading zero"},
                                           Bad{"run 00.5s\n", 1, "leading zero"},
                                           Bad{"battery 03\n", 1, "'03' has a leading zero"},
                                           Bad{"battery 3 noise=05\n", 1, "leading zero"},
                                           Bad{"connect interval=030\n", 1, "'030' has a leading zero"},
                                           Bad{"connect timeout=04s\n", 1, "leading zero"},
                                           Bad{"i2c stretch 01ms\n", 1, "leading zero"},
                                           // Not zero, and yet no time on the clock.
                                           Bad{"run 0.001us\n", 1, "below the virtual clock's resolution"},
                                           Bad{"run 1d\n", 1, "units: us, ms, s, min, h"},
                                           Bad{"battery 1e0\n", 1, "bad number '1e0'"},
                                           Bad{"run 0x10s\n", 1, "bad duration"},
                                           Bad{"accel 1 2 99999999999999999999\n", 1, "out of range"},
                                           Bad{"uart hello\n", 1, "must be quoted"},
                                           Bad{"write hello\n", 1, "must be quoted"},
                                           Bad{"write hex \"31\"\n", 1, "not quoted"},
                                           Bad{"write-cmd hex\n", 1, "usage: write-cmd"},
                                           Bad{"uart \"a\"b\n", 1, "space must follow the closing quote"},
                                           Bad{"uart ab\"c\"\n", 1, "a quote inside the word"},
                                           Bad{"notify \"on\"\n", 1, "takes no quoted text"},
                                           Bad{"input 24 \"open\"\n", 1, "takes no quoted text"},
                                           Bad{"connect interval=30 interval=50\n", 1, "'interval=' is given twice"},
                                           // Longer than the largest ATT MTU lets a Write Command carry: a client refuses it.
                                           Bad{"write-cmd \"" + std::string(515, 'x') + "\"\n", 1, "at most 514 bytes"}),
                         [](const ::testing::TestParamInfo<Bad>& i) { return "case" + std::to_string(i.index); });

struct Undone {
  std::string scenario;
  std::vector<std::string> lines;  // the ble not-done lines it leaves
};

void PrintTo(const Undone& u, std::ostream* os) { *os << ::testing::PrintToString(u.scenario); }

class ScenarioActionsThatCannotAct : public ::testing::TestWithParam<Undone> {};

// What the world did instead of what the scenario asked shows in the trace.
TEST_P(ScenarioActionsThatCannotAct, SayWhyInTheTrace) {
  sim::Device dev("pellora");
  for (auto& s : sim::parse_scenario(GetParam().scenario)) s.action(dev);
  dev.run_for(100 * sim::kMs);
  std::vector<std::string> undone;
  for (const auto& p : dev.trace_payloads("ble")) {
    if (p.rfind("not-done ", 0) == 0) undone.push_back(p);
  }
  EXPECT_EQ(undone, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Central, ScenarioActionsThatCannotAct,
    ::testing::Values(
        Undone{"run 100ms\nwrite \"1\"\nwrite-cmd \"1\"\nnotify on\nmtu 100\nphy\npair\nencrypt\n",
               {"not-done write reason=no-link", "not-done write-cmd reason=no-link",
                "not-done notify-on reason=no-link", "not-done mtu reason=no-link", "not-done phy reason=no-link",
                "not-done pair reason=no-link", "not-done encrypt reason=no-link"}},
        Undone{"run 100ms\nparams interval=50\ngatt-timeout server\ndisconnect\nvanish\n",
               {"not-done params reason=no-link", "not-done gatt-timeout reason=no-link",
                "not-done disconnect reason=no-link", "not-done vanish reason=no-link"}},
        // Given while the link is being made, they wait for it instead.
        Undone{"connect\nnotify on\nwrite \"1\"\nrun 2s\ndisconnect\nrun 100ms\n", {}},
        Undone{"connect\nrun 2s\nconnect\nencrypt\n",
               {"not-done connect reason=connected", "not-done encrypt reason=no-keys"}},
        // A client refuses a Write Command longer than the link carries (MTU 23 less 3).
        Undone{"connect mtu=23\nrun 2s\nwrite-cmd \"123456789012345678901\"\nwrite-cmd \"12345678901234567890\"\n",
               {"not-done write-cmd reason=too-long length=21 max=20"}},
        // From vanish or disconnect on, the central has no link for any action, although the
        // device keeps it until the time-out or the terminate.
        Undone{"connect\nrun 2s\nvanish\ndisconnect\nwrite \"1\"\nvanish\nparams interval=50\n",
               {"not-done disconnect reason=no-link", "not-done write reason=no-link", "not-done vanish reason=no-link",
                "not-done params reason=no-link"}},
        Undone{"connect\nrun 2s\ndisconnect\nvanish\nnotify on\n",
               {"not-done vanish reason=no-link", "not-done notify-on reason=no-link"}},
        // Waiting for a link that is given up, or that ends during discovery, each says so.
        Undone{"connect\nnotify on\nwrite \"1\"\ndisconnect\n",
               {"not-done notify-on reason=no-link", "not-done write reason=no-link"}},
        Undone{"connect\nrun 1s\nvanish\nconnect\nnotify on\nrun 6s\n", {}}),
    [](const ::testing::TestParamInfo<Undone>& i) { return "case" + std::to_string(i.index); });

std::vector<sim::TraceLine> lines_of(const sim::Device& dev, const std::string& channel) {
  std::vector<sim::TraceLine> out;
  for (const auto& l : dev.trace()) {
    if (l.channel == channel) out.push_back(l);
  }
  return out;
}

sim::vtime_t time_of(const sim::Device& dev, const std::string& channel, const std::string& payload) {
  for (const auto& l : dev.trace()) {
    if (l.channel == channel && l.payload.rfind(payload, 0) == 0) return l.time;
  }
  return sim::kForever;
}

// A trace read without its scenario shows what the world did, each action at the time it took
// effect: a press at its push and its release, a write given before discovery once the
// central could write it.
TEST(Scenario, TheWorldsActionsShowInTheTraceWhenTheyTakeEffect) {
  sim::Device dev("pellora");
  for (auto& s : sim::parse_scenario("battery 3.70 noise=5\ninput 24 1\nrun 1s\npress 100ms\nuart \"a\\n\"\n"
                                     "accel 1 -2 0x10\ni2c stretch 1500us\ni2c present\nscan active\n"
                                     "connect interval=7.5 timeout=2s\nwrite hex 31 0A\nnotify on\npair io=keyboard bond\n"
                                     "run 3s\ndisconnect\nrun 100ms\n")) {
    s.action(dev);
  }
  std::vector<std::string> world;
  for (const auto& l : lines_of(dev, "world")) world.push_back(l.payload);
  EXPECT_EQ(world, (std::vector<std::string>{"battery 3.7 noise=5", "input 24 1", "push", "release", "uart \"a\\n\"",
                                             "accel 1 -2 16", "i2c stretch 1.5ms", "i2c present", "scan active",
                                             "connect interval=7.5ms mtu=247 latency=0 timeout=2000ms", "write \"1\\n\"",
                                             "notify on", "pair io=keyboard bond", "disconnect"}));
  EXPECT_EQ(time_of(dev, "world", "push"), 1 * sim::kSec);
  EXPECT_EQ(time_of(dev, "world", "release"), 1100 * sim::kMs);
  sim::vtime_t discovered = time_of(dev, "ble", "discovered");
  ASSERT_NE(discovered, sim::kForever);
  EXPECT_EQ(time_of(dev, "world", "write"), discovered);
  EXPECT_EQ(time_of(dev, "world", "disconnect"), 4100 * sim::kMs);
}

// A `connect` after `vanish` is a phone that comes back: it connects once the device, its old
// link timed out, advertises again, and what was given meanwhile is done on the new link.
TEST(Scenario, ACentralThatVanishedConnectsAgainOnceTheDeviceAdvertises) {
  sim::Device dev("pellora");
  for (auto& s : sim::parse_scenario("connect\nrun 1s\nvanish\nconnect\nnotify on\nrun 6s\n")) s.action(dev);
  std::vector<sim::vtime_t> connected, discovered;
  for (const auto& l : lines_of(dev, "ble")) {
    if (l.payload.rfind("connected ", 0) == 0) connected.push_back(l.time);
    if (l.payload.rfind("discovered ", 0) == 0) discovered.push_back(l.time);
  }
  ASSERT_EQ(connected.size(), 2u);
  ASSERT_EQ(discovered.size(), 2u);
  EXPECT_GT(connected[1], time_of(dev, "ble", "disconnected reason=0x08 by=timeout"));
  EXPECT_EQ(time_of(dev, "world", "notify on"), discovered[1]);
  EXPECT_TRUE(sim::central().discovered());
}

struct LinkEnd {
  const char* scenario;
  const char* line;
};

void PrintTo(const LinkEnd& e, std::ostream* os) { *os << e.line; }

class ScenarioLinkEnds : public ::testing::TestWithParam<LinkEnd> {};

// The trace says who ended a link, beside the reason the central saw.
TEST_P(ScenarioLinkEnds, SayWhichSideEndedTheLink) {
  sim::Device dev("pellora");
  for (auto& s : sim::parse_scenario(std::string("run 100ms\nconnect\nrun 2s\n") + GetParam().scenario)) s.action(dev);
  std::vector<std::string> ends;
  for (const auto& p : dev.trace_payloads("ble")) {
    if (p.rfind("disconnected ", 0) == 0) ends.push_back(p);
  }
  EXPECT_EQ(ends, std::vector<std::string>{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(
    Sides, ScenarioLinkEnds,
    ::testing::Values(LinkEnd{"disconnect\nrun 100ms\n", "disconnected reason=0x13 by=central"},
                      // The stack ends a link whose GATT server timed out.
                      LinkEnd{"gatt-timeout server\nrun 300ms\n", "disconnected reason=0x13 by=device"},
                      LinkEnd{"vanish\nrun 5s\n", "disconnected reason=0x08 by=timeout"}),
    [](const ::testing::TestParamInfo<LinkEnd>& i) { return "case" + std::to_string(i.index); });

// lavique-lite resets at every disconnection: its reset, like the first power-on's, says why.
TEST(Scenario, EveryResetSaysWhy) {
  sim::Device dev("lavique-lite");
  for (auto& s : sim::parse_scenario("run 500ms\nconnect\nrun 2s\ndisconnect\nrun 2s\n")) s.action(dev);
  std::vector<std::string> resets;
  for (const auto& p : dev.trace_payloads("sys")) {
    if (p.rfind("reset", 0) == 0) resets.push_back(p);
  }
  EXPECT_EQ(resets, (std::vector<std::string>{"reset reason=reset-pin", "reset reason=system-reset"}));
}

struct BusCase {
  const char* scenario;
  sim::vtime_t stretch;
  bool present;
  bool stuck;
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.scenario)); }

class ScenarioI2c : public ::testing::TestWithParam<BusCase> {};

// `present` brings the sensor back as it was at power-on; the held clock line is the bus's and
// only `free` lets go of it.
TEST_P(ScenarioI2c, TheBusActionsDoWhatTheyName) {
  sim::Device dev("kernel_image");
  for (auto& s : sim::parse_scenario(GetParam().scenario)) s.action(dev);
  EXPECT_EQ(sim::mpu6050().stretch(), GetParam().stretch);
  EXPECT_EQ(sim::mpu6050().present(), GetParam().present);
  EXPECT_EQ(sim::i2c().stuck(), GetParam().stuck);
}

INSTANTIATE_TEST_SUITE_P(
    Bus, ScenarioI2c,
    ::testing::Values(BusCase{"i2c stretch 1ms\ni2c present\n", 0, true, false},
                      BusCase{"i2c stretch 1ms\ni2c absent\n", sim::kMs, false, false},
                      BusCase{"i2c stretch 1ms\ni2c nack\n", sim::kMs, true, false},
                      BusCase{"i2c stretch 1ms\ni2c stretch 0us\n", 0, true, false},
                      BusCase{"i2c stuck\ni2c present\ni2c stretch 0us\n", 0, true, true},
                      BusCase{"i2c stuck\ni2c free\n", 0, true, false}),
    [](const ::testing::TestParamInfo<BusCase>& i) { return "case" + std::to_string(i.index); });

TEST(Scenario, StepsRunInOrderAgainstTheDevice) {
  auto steps = sim::parse_scenario("run 10ms\nuart \"g\"\nrun 50ms\n");
  sim::Device dev("kernel_image");
  for (auto& s : steps) s.action(dev);
  EXPECT_EQ(dev.uart_lines().back(), "counter 42 zeroed 1 calls 1\n");
}

}  // namespace
