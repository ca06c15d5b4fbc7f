// The scenario language: parsing, refusal of bad lines, and a run through the program.
#include <gtest/gtest.h>

#include <ostream>

#include "sim/device.h"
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
               {"not-done write-cmd reason=too-long length=21 max=20"}}),
    [](const ::testing::TestParamInfo<Undone>& i) { return "case" + std::to_string(i.index); });

TEST(Scenario, StepsRunInOrderAgainstTheDevice) {
  auto steps = sim::parse_scenario("run 10ms\nuart \"g\"\nrun 50ms\n");
  sim::Device dev("kernel_image");
  for (auto& s : steps) s.action(dev);
  EXPECT_EQ(dev.uart_lines().back(), "counter 42 zeroed 1 calls 1\n");
}

}  // namespace
