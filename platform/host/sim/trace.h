// The trace: one line per observable event, "<seconds> <channel> <payload>".
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/kernel.h"

namespace sim {

struct TraceLine {
  vtime_t time;
  std::string channel;
  std::string payload;
};

class Trace {
 public:
  static Trace& get();
  void emit(const std::string& channel, const std::string& payload);
  const std::vector<TraceLine>& lines() const { return lines_; }
  std::vector<TraceLine> channel(const std::string& ch) const;
  std::vector<std::string> payloads(const std::string& ch) const;
  void on_line(std::function<void(const TraceLine&)> fn) { listeners_.push_back(std::move(fn)); }
  void clear() { lines_.clear(); }
  void clear_listeners() { listeners_.clear(); }

 private:
  std::vector<TraceLine> lines_;
  std::vector<std::function<void(const TraceLine&)>> listeners_;
};

// Whether the world keeps what happened for looking back at it: the trace lines, the pin changes,
// the UART and RTT text, the notifications and the bus transfers. Tests keep it (the default) and
// look at it through the Device and the world models; the runner writes every event as it
// happens and keeps none of it, so that its memory stays flat however long it runs. Looks at a
// history that is not kept see it empty.
void set_keep_history(bool keep);
bool keep_history();

inline Trace& trace() { return Trace::get(); }
inline void emit(const std::string& channel, const std::string& payload) { Trace::get().emit(channel, payload); }

// What the world did, at the time it takes effect, in the scenario's words (`push`,
// `write "1"`), on a channel of its own: a trace read without its scenario still shows what
// the device was reacting to. An action the world could not do leaves its `not-done` line
// instead.
inline void world_did(const std::string& what) { Trace::get().emit("world", what); }
// A duration as a scenario writes it: the largest unit that needs no more than three decimals
// (250us, 20ms, 1.5s).
std::string format_duration(vtime_t d);
// A decimal number as a scenario writes it (3.7, 0.25, 5).
std::string format_number(double v);

// Bytes as a quoted string with C escapes (\n \r \0 \\ \" \xNN), plain ASCII.
std::string quote(const std::string& bytes);
std::string quote(const uint8_t* p, size_t n);
std::string format_line(const TraceLine& l);

// Every channel the world writes to (the names --quiet takes).
const std::set<std::string>& trace_channels();

}  // namespace sim
