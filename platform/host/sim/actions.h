// The scenario actions: each subsystem of the world registers the actions it offers.
// A line is parsed (and refused) before anything runs; the parsed action runs later.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/kernel.h"

namespace sim {

class Device;

// Thrown by a parser with the reason a line is refused.
struct ParseError {
  std::string reason;
};

// One parsed line: its words after the action name (quoted strings already unescaped).
struct Args {
  std::vector<std::string> words;
  std::vector<bool> quoted;  // per word: it was a quoted string
  // key=value words, and plain words in order
  std::map<std::string, std::string> keys;
  std::vector<std::string> plain;
};

using Action = std::function<void(Device&)>;
using Parser = std::function<Action(const Args&)>;

class ActionRegistry {
 public:
  void add(const std::string& name, Parser p) { parsers_[name] = std::move(p); }
  const Parser* find(const std::string& name) const {
    auto it = parsers_.find(name);
    return it == parsers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Parser> parsers_;
};

// Helpers for parsers.
vtime_t parse_duration(const std::string& s);   // 250us, 20ms, 1.5s, 2min; throws ParseError
double parse_number(const std::string& s);      // throws ParseError
long parse_int(const std::string& s);           // decimal or 0x; throws ParseError
std::string unescape(const std::string& s);     // C escapes; throws ParseError

// Each part of the world adds its actions here (defined in its own file).
void register_core_actions(ActionRegistry& r);
void register_ble_actions(ActionRegistry& r);
void register_periph_actions(ActionRegistry& r);

}  // namespace sim
