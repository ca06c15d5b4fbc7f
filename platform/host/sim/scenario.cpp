#include "sim/scenario.h"

#include <cstdio>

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
    if (c == ' ' || c == '\t') {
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
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') {
        throw ParseError{"a space must follow the closing quote"};
      }
      a.words.push_back(unescape(raw));
      a.quoted.push_back(true);
      continue;
    }
    std::string w;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') w += line[i++];
    if (w.find('"') != std::string::npos) throw ParseError{"a quote inside the word '" + w + "'"};
    a.words.push_back(w);
    a.quoted.push_back(false);
  }
  return a;
}

namespace {

// The bytes a line may hold: a zero byte or another control byte in a scenario is a damaged
// file or a slip, never meant (a zero byte would cut a number short); inside quotes \0 and
// \xNN write them.
void check_bytes(const std::string& line) {
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "control byte 0x%02X in the line (in quoted text write \\x%02X)", u, u);
      throw ParseError{buf};
    }
  }
}

ScenarioStep parse_line(std::string line, int n, vtime_t& elapsed) {
  // A file written on Windows ends its lines in CR LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  check_bytes(line);
  Args a = tokenize(line);
  if (a.words.empty()) return ScenarioStep{n, line, nullptr};
  if (a.quoted[0]) throw ParseError{"a line starts with an action name, not a quoted string"};
  std::string name = a.words[0];
  a.words.erase(a.words.begin());
  a.quoted.erase(a.quoted.begin());
  const ActionRegistry::Entry* e = action_registry().find(name);
  if (!e) throw ParseError{"unknown action '" + name + "'"};
  for (size_t i = 0; i < a.words.size(); ++i) {
    const std::string& w = a.words[i];
    if (a.quoted[i]) {
      if (e->text == Text::None) throw ParseError{"'" + name + "' takes no quoted text (\"" + shown(w) + "\")"};
      a.plain.push_back(w);
      continue;
    }
    size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0) {
      a.plain.push_back(w);
      continue;
    }
    std::string key = w.substr(0, eq);
    if (a.keys.count(key)) throw ParseError{"'" + key + "=' is given twice"};
    a.keys[key] = w.substr(eq + 1);
  }
  Action act = e->parse(a);
  // The run goes on for 1 s after the last line, and that second must fit on the clock too.
  if (a.passes > kClockEnd - kSec - elapsed) {
    throw ParseError{"the scenario's time would pass the end of the virtual clock (" + std::to_string(kClockEnd / kSec) +
                     " s)"};
  }
  elapsed += a.passes;
  return ScenarioStep{n, line, std::move(act)};
}

}  // namespace

std::optional<ScenarioStep> ScenarioReader::line(const std::string& text, int number) {
  try {
    ScenarioStep s = parse_line(text, number, elapsed_);
    if (!s.action) return std::nullopt;
    return s;
  } catch (const ParseError& e) {
    throw ScenarioError{number, e.reason};
  }
}

std::vector<ScenarioStep> parse_scenario(const std::string& text) {
  std::vector<ScenarioStep> steps;
  ScenarioReader reader;
  size_t pos = 0;
  int n = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    if (auto s = reader.line(text.substr(pos, eol - pos), ++n)) steps.push_back(std::move(*s));
    pos = eol + 1;
  }
  return steps;
}

}  // namespace sim
