// Scenarios: one action a line, '#' starts a comment. The whole text is parsed before anything
// runs; a malformed or unknown line is refused with its number.
#pragma once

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
// Throws ScenarioError for the first bad line.
std::vector<ScenarioStep> parse_scenario(const std::string& text);
const ActionRegistry& action_registry();

}  // namespace sim
