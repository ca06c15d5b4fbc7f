// The scenario language: parsing, refusal of bad lines, and a run through the program.
#include <gtest/gtest.h>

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
  const char* text;
  int line;
  const char* reason;
};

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
                                           Bad{"run\n", 1, "usage: run"},
                                           Bad{"# c\n\nrun 5parsecs\n", 3, "bad duration"},
                                           Bad{"run 1s\nuart \"open\n", 2, "unterminated"},
                                           Bad{"input 40 1\n", 1, "pin must be"},
                                           Bad{"input 24 maybe\n", 1, "0, 1 or open"},
                                           Bad{"uart \"\\q\"\n", 1, "unknown escape"}),
                         [](const ::testing::TestParamInfo<Bad>& i) { return "case" + std::to_string(i.index); });

TEST(Scenario, StepsRunInOrderAgainstTheDevice) {
  auto steps = sim::parse_scenario("run 10ms\nuart \"g\"\nrun 50ms\n");
  sim::Device dev("kernel_image");
  for (auto& s : steps) s.action(dev);
  EXPECT_EQ(dev.uart_lines().back(), "counter 42 zeroed 1 calls 1\n");
}

}  // namespace
