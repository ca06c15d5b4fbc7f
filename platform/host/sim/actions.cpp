#include "sim/actions.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "sim/device.h"

namespace sim {

vtime_t parse_duration(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
  if (i == 0) throw ParseError{"bad duration '" + s + "'"};
  double v = parse_number(s.substr(0, i));
  std::string unit = s.substr(i);
  double scale;
  if (unit == "us") {
    scale = kUs;
  } else if (unit == "ms") {
    scale = kMs;
  } else if (unit == "s") {
    scale = kSec;
  } else if (unit == "min") {
    scale = 60.0 * kSec;
  } else {
    throw ParseError{"bad duration '" + s + "' (units: us, ms, s, min)"};
  }
  return static_cast<vtime_t>(std::llround(v * scale));
}

double parse_number(const std::string& s) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end) throw ParseError{"bad number '" + s + "'"};
  return v;
}

long parse_int(const std::string& s) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end) throw ParseError{"bad integer '" + s + "'"};
  return v;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) throw ParseError{"string ends in a backslash"};
    switch (s[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        std::string hex = s.substr(i + 1, 2);
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
          throw ParseError{"bad \\x escape"};
        }
        out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
        i += 2;
        break;
      }
      default: throw ParseError{std::string("unknown escape \\") + s[i]};
    }
  }
  return out;
}

namespace {

int parse_pin(const std::string& s) {
  long p = parse_int(s);
  if (p < 0 || p > 31) throw ParseError{"pin must be 0 to 31"};
  return static_cast<int>(p);
}

void need(const Args& a, size_t n, const char* usage) {
  if (a.words.size() != n) throw ParseError{std::string("usage: ") + usage};
}

}  // namespace

void register_core_actions(ActionRegistry& r) {
  r.add("run", [](const Args& a) -> Action {
    need(a, 1, "run DURATION");
    vtime_t d = parse_duration(a.words[0]);
    return [d](Device& dev) { dev.run_for(d); };
  });
  r.add("push", [](const Args& a) -> Action {
    need(a, 0, "push");
    return [](Device& dev) { dev.push(); };
  });
  r.add("release", [](const Args& a) -> Action {
    need(a, 0, "release");
    return [](Device& dev) { dev.release(); };
  });
  r.add("press", [](const Args& a) -> Action {
    need(a, 1, "press DURATION");
    vtime_t d = parse_duration(a.words[0]);
    return [d](Device& dev) { dev.press(d); };
  });
  r.add("input", [](const Args& a) -> Action {
    need(a, 2, "input PIN 0|1|open");
    int pin = parse_pin(a.words[0]);
    Drive d;
    if (a.words[1] == "0") {
      d = Drive::Low;
    } else if (a.words[1] == "1") {
      d = Drive::High;
    } else if (a.words[1] == "open") {
      d = Drive::Open;
    } else {
      throw ParseError{"input level must be 0, 1 or open"};
    }
    return [pin, d](Device& dev) { dev.input(pin, d); };
  });
  r.add("uart", [](const Args& a) -> Action {
    need(a, 1, "uart \"TEXT\"");
    std::string bytes = a.words[0];
    return [bytes](Device& dev) { dev.uart_rx(bytes); };
  });
}

// The BLE and peripheral parts of the world define these in their own files.
__attribute__((weak)) void register_ble_actions(ActionRegistry&) {}
__attribute__((weak)) void register_periph_actions(ActionRegistry&) {}

}  // namespace sim
