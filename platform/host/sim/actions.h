// The scenario actions: each subsystem of the world registers the actions it offers.
// A line is parsed (and refused) before anything runs; the parsed action runs later.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/device.h"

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
  // Set by the parser of an action that lets virtual time pass (run, press): how much, so that
  // a scenario whose time would pass the end of the clock is refused before it runs.
  mutable vtime_t passes = 0;
};

using Action = std::function<void(Device&)>;
using Parser = std::function<Action(const Args&)>;

// Whether an action takes quoted text. Every other action takes keywords and numbers only, and
// a quoted word on its line is refused (`notify "on"` is a mistake, not a synonym).
enum class Text { None, Taken };

class ActionRegistry {
 public:
  struct Entry {
    Parser parse;
    Text text;
  };
  void add(const std::string& name, Parser p, Text text = Text::None) { parsers_[name] = Entry{std::move(p), text}; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, e] : parsers_) out.push_back(name);
    return out;
  }
  const Entry* find(const std::string& name) const {
    auto it = parsers_.find(name);
    return it == parsers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Entry> parsers_;
};

// Helpers for parsers; each throws ParseError with the reason.
// 250us, 20ms, 1.5s, 2min, 1h; below kClockEnd, and no shorter than the clock's unit unless zero
vtime_t parse_duration(const std::string& s);
double parse_number(const std::string& s);      // decimal: 3.7, -0.25, .5; no leading zero
long parse_int(const std::string& s);           // decimal without a leading zero, or 0x hex
uint64_t parse_u64(const std::string& s);       // likewise, unsigned and up to 2^64 - 1
std::string unescape(const std::string& s);     // C escapes
// A word or text as it may be shown in a message: control characters and bytes that are not
// UTF-8 escaped as \xNN.
std::string shown(const std::string& s);

// Each part of the world adds its actions here (defined in its own file).
void register_core_actions(ActionRegistry& r);
void register_ble_actions(ActionRegistry& r);
void register_periph_actions(ActionRegistry& r);

}  // namespace sim
