#include "sim/scenario.h"

#include <cctype>
#include <sstream>

namespace sim {

const ActionRegistry& action_registry() {
  static ActionRegistry r = [] {
    ActionRegistry reg;
    register_core_actions(reg);
    register_ble_actions(reg);
    register_periph_actions(reg);
    return reg;
  }();
  return r;
}

Args tokenize(const std::string& line) {
  Args a;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (c == '"') {
      std::string raw;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          raw += line[i];
          raw += line[i + 1];
          i += 2;
          continue;
        }
        if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        raw += line[i++];
      }
      if (!closed) throw ParseError{"unterminated string"};
      a.words.push_back(unescape(raw));
      a.quoted.push_back(true);
      continue;
    }
    std::string w;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '#') w += line[i++];
    a.words.push_back(w);
    a.quoted.push_back(false);
  }
  return a;
}

std::vector<ScenarioStep> parse_scenario(const std::string& text) {
  std::vector<ScenarioStep> steps;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    try {
      Args a = tokenize(line);
      if (a.words.empty()) continue;
      if (a.quoted[0]) throw ParseError{"a line starts with an action name"};
      std::string name = a.words[0];
      a.words.erase(a.words.begin());
      a.quoted.erase(a.quoted.begin());
      for (size_t i = 0; i < a.words.size(); ++i) {
        const std::string& w = a.words[i];
        size_t eq = w.find('=');
        if (!a.quoted[i] && eq != std::string::npos && eq > 0) {
          a.keys[w.substr(0, eq)] = w.substr(eq + 1);
        } else {
          a.plain.push_back(w);
        }
      }
      const Parser* p = action_registry().find(name);
      if (!p) throw ParseError{"unknown action '" + name + "'"};
      steps.push_back(ScenarioStep{n, line, (*p)(a)});
    } catch (const ParseError& e) {
      throw ScenarioError{n, e.reason};
    }
  }
  return steps;
}

}  // namespace sim
