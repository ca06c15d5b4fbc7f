#include "sim/trace.h"

#include <cstdio>

namespace sim {

Trace& Trace::get() {
  static Trace t;
  return t;
}

namespace {
bool g_keep_history = true;
}

void set_keep_history(bool keep) { g_keep_history = keep; }
bool keep_history() { return g_keep_history; }

void Trace::emit(const std::string& channel, const std::string& payload) {
  TraceLine line{kernel().now(), channel, payload};
  for (auto& l : listeners_) l(line);
  if (g_keep_history) lines_.push_back(std::move(line));
}

std::vector<TraceLine> Trace::channel(const std::string& ch) const {
  std::vector<TraceLine> out;
  for (const auto& l : lines_) {
    if (l.channel == ch) out.push_back(l);
  }
  return out;
}

std::vector<std::string> Trace::payloads(const std::string& ch) const {
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (l.channel == ch) out.push_back(l.payload);
  }
  return out;
}

std::string quote(const uint8_t* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    switch (c) {
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\0': s += "\\0"; break;
      case '\\': s += "\\\\"; break;
      case '"': s += "\\\""; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          s += buf;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  s += "\"";
  return s;
}

std::string quote(const std::string& bytes) {
  return quote(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

const std::set<std::string>& trace_channels() {
  static const std::set<std::string> names = {"sys", "uart", "rtt", "pin", "buzzer", "adv", "ble", "notify", "sec", "i2c", "world"};
  return names;
}

std::string format_duration(vtime_t d) {
  if (d == 0) return "0s";
  auto in = [d](vtime_t unit) { return format_number(static_cast<double>(d) / static_cast<double>(unit)); };
  if (d >= kSec && d % kMs == 0) return in(kSec) + "s";
  if (d >= kMs && d % kUs == 0) return in(kMs) + "ms";
  return in(kUs) + "us";
}

std::string format_number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string format_line(const TraceLine& l) { return format_time(l.time) + " " + l.channel + " " + l.payload; }

}  // namespace sim
