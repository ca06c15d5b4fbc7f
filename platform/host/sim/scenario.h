// Scenarios: one action a line, '#' starts a comment. A malformed or unknown line is refused
// with its number: a file is parsed whole before anything runs; standard input is parsed line by
// line as it is read (see docs/running.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/actions.h"

namespace sim {

struct ScenarioStep {
  int line;
  std::string text;
  Action action;
};

struct ScenarioError {
  int line;
  std::string reason;
};

// Splits a line into words; quoted strings (with C escapes) are single words.
Args tokenize(const std::string& line);

// Parses the lines of one scenario in order; it keeps the virtual time the scenario has let
// pass so far, so that a scenario that would run past the end of the clock is refused at the
// line that would pass it.
class ScenarioReader {
 public:
  // Nothing for a blank or comment line; throws ScenarioError for a bad one.
  std::optional<ScenarioStep> line(const std::string& text, int number);

 private:
  vtime_t elapsed_ = 0;
};

// Throws ScenarioError for the first bad line.
std::vector<ScenarioStep> parse_scenario(const std::string& text);
const ActionRegistry& action_registry();

}  // namespace sim
