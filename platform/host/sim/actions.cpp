#include "sim/actions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "sim/device.h"

namespace sim {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits with an optional fraction: the only number form the scenario takes, so that
// "1e3", "inf", " 5" or a hex float never pass for a number. A leading zero before another digit
// is refused as well: elsewhere "010" reads as octal, and "03" is more likely a slip than a 3.
void check_decimal(const std::string& s, size_t from, const char* what) {
  size_t digits = 0;
  bool point = false;
  for (size_t i = from; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      digits = 0;
      break;
    }
  }
  if (digits == 0) throw ParseError{std::string("bad ") + what + " '" + shown(s) + "'"};
  if (s.size() > from + 1 && s[from] == '0' && is_digit(s[from + 1])) {
    throw ParseError{"'" + shown(s) + "' has a leading zero (decimal numbers are written without one)"};
  }
}

// The length of the UTF-8 sequence at s[i] if it is a valid one (no overlong form, no
// surrogate, nothing beyond U+10FFFF), else 0.
size_t utf8_length(const std::string& s, size_t i) {
  auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string shown(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char u = static_cast<unsigned char>(s[i]);
    size_t n = utf8_length(s, i);
    // Control characters (C0, DEL and, encoded in UTF-8, C1) would act on the terminal instead
    // of showing, and bytes that are no UTF-8 would show as something else or not at all.
    bool c1 = n == 2 && u == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (n == 0 || u < 0x20 || u == 0x7F || c1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
      ++i;
      continue;
    }
    out.append(s, i, n);
    i += n;
  }
  return out;
}

vtime_t parse_duration(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
  if (i == 0) throw ParseError{"bad duration '" + shown(s) + "' (250us, 20ms, 1.5s, 2min, 1h)"};
  std::string number = s.substr(0, i);
  check_decimal(number, 0, "duration");
  std::string unit = s.substr(i);
  vtime_t scale;
  if (unit == "us") {
    scale = kUs;
  } else if (unit == "ms") {
    scale = kMs;
  } else if (unit == "s") {
    scale = kSec;
  } else if (unit == "min") {
    scale = 60 * kSec;
  } else if (unit == "h") {
    scale = 3600 * kSec;
  } else {
    throw ParseError{"bad duration '" + shown(s) + "' (units: us, ms, s, min, h)"};
  }
  // The whole part counts exactly; the fraction is rounded to the clock's unit.
  size_t point = number.find('.');
  std::string whole = number.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
  const std::string beyond = "duration '" + shown(s) + "' is beyond the virtual clock (at most " +
                             std::to_string(kClockEnd / kSec) + " s)";
  vtime_t t = 0;
  for (char c : whole) {
    vtime_t digit = static_cast<vtime_t>(c - '0');
    if (t > (kClockEnd / scale - digit) / 10) throw ParseError{beyond};
    t = t * 10 + digit;
  }
  t *= scale;
  if (!fraction.empty()) {
    double f = std::strtod(("0." + fraction.substr(0, 18)).c_str(), nullptr);
    vtime_t part = static_cast<vtime_t>(std::llround(f * static_cast<double>(scale)));
    if (part >= kClockEnd - t) throw ParseError{beyond};
    t += part;
  }
  if (t >= kClockEnd) throw ParseError{beyond};
  // A duration the clock cannot hold would silently be no time at all.
  if (t == 0 && number.find_first_not_of("0.") != std::string::npos) {
    throw ParseError{"duration '" + shown(s) + "' is below the virtual clock's resolution (1/256 us)"};
  }
  return t;
}

double parse_number(const std::string& s) {
  size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
  check_decimal(s, from, "number");
  return std::strtod(s.c_str(), nullptr);
}

uint64_t parse_u64(const std::string& s) {
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  size_t from = hex ? 2 : 0;
  const char* digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (s.size() == from || s.find_first_not_of(digits, from) != std::string::npos) {
    throw ParseError{"bad integer '" + shown(s) + "' (decimal, or hexadecimal with 0x)"};
  }
  if (!hex && s.size() > 1 && s[0] == '0') {
    throw ParseError{"'" + s + "' has a leading zero; octal numbers are not taken (decimal without leading zeros, or 0x hex)"};
  }
  errno = 0;
  uint64_t v = std::strtoull(s.c_str() + from, nullptr, hex ? 16 : 10);
  if (errno == ERANGE) throw ParseError{"integer '" + s + "' is out of range"};
  return v;
}

long parse_int(const std::string& s) {
  bool neg = !s.empty() && s[0] == '-';
  if (neg && s.size() == 1) throw ParseError{"bad integer '-'"};
  uint64_t v = parse_u64(neg ? s.substr(1) : s);
  uint64_t max = static_cast<uint64_t>(std::numeric_limits<long>::max());
  if (v > max + (neg ? 1 : 0)) throw ParseError{"integer '" + s + "' is out of range"};
  return neg ? static_cast<long>(0 - v) : static_cast<long>(v);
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
    a.passes = d;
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
    a.passes = d;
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
    if (!a.quoted[0]) throw ParseError{"the text must be quoted: uart \"" + a.words[0] + "\""};
    std::string bytes = a.words[0];
    return [bytes](Device& dev) { dev.uart_rx(bytes); };
  }, Text::Taken);
}

// The BLE and peripheral parts of the world define these in their own files.
__attribute__((weak)) void register_ble_actions(ActionRegistry&) {}
__attribute__((weak)) void register_periph_actions(ActionRegistry&) {}

}  // namespace sim
