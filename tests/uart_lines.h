// The UART as the lines the firmware printed, for every image test.
//
// The trace writes a line in pieces when its bytes pause for 100 ms or more (a busy wait in an
// interrupt that outranks the UART holds the rest of a line back), so a test that looked for a
// whole line among the trace's pieces would miss it. These helpers join the pieces again and
// keep, for each line, when its first and its last byte left the pin.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/device.h"

namespace uart {

using Lines = std::vector<std::string>;

// One byte on the wire: a start bit, 8 data bits and a stop bit at 115200 baud.
constexpr sim::vtime_t kByteTime = 1000000 * sim::kUs / 11520;
// A piece without a line end is written once the line has been idle this long.
constexpr sim::vtime_t kIdleFlush = 100 * sim::kMs;

struct Piece {
  std::string text;
  sim::vtime_t last_byte;  // when its last byte left the pin
};

struct Line {
  std::string text;
  std::vector<Piece> pieces;
  // When its first byte left the pin (the bytes of a piece go out back to back) and when its
  // last one did.
  sim::vtime_t first_byte;
  sim::vtime_t end;
};

// The bytes of a quoted trace payload with its C escapes.
inline std::string unquote(const std::string& q) {
  std::string out;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] != '\\') {
      out += q[i];
      continue;
    }
    char c = q[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      case 'x':
        out += static_cast<char>(std::strtol(q.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
        break;
      default: out += c; break;
    }
  }
  return out;
}

// Every line printed so far; the last one may still lack its line end. Bytes that have left
// the pin but are not in the trace yet (a pause shorter than the idle flush) end it, stamped
// with the present time.
inline std::vector<Line> lines(const sim::Device& dev) {
  std::vector<Line> out;
  bool open = false;
  size_t seen = 0;
  auto add = [&](const std::string& text, sim::vtime_t last_byte) {
    if (!open) {
      out.push_back(Line{"", {}, last_byte - (text.size() - 1) * kByteTime, 0});
      open = true;
    }
    out.back().text += text;
    out.back().pieces.push_back(Piece{text, last_byte});
    out.back().end = last_byte;
    open = text.back() != '\n';
    seen += text.size();
  };
  for (const sim::TraceLine& t : dev.trace()) {
    if (t.channel != "uart") {
      continue;
    }
    std::string text = unquote(t.payload);
    add(text, text.back() == '\n' ? t.time : t.time - kIdleFlush);
  }
  std::string all = dev.uart_text();
  if (all.size() > seen) {
    add(all.substr(seen), dev.now());
  }
  return out;
}

// A mark: the number of lines complete so far. Lines since a mark include one that was only
// begun when the mark was taken.
inline size_t mark(const sim::Device& dev) {
  std::vector<Line> all = lines(dev);
  return all.size() - ((!all.empty() && all.back().text.back() != '\n') ? 1 : 0);
}

inline std::vector<Line> lines_since(const sim::Device& dev, size_t from) {
  std::vector<Line> all = lines(dev);
  return std::vector<Line>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
}

inline Lines since(const sim::Device& dev, size_t from) {
  Lines out;
  for (const Line& l : lines_since(dev, from)) {
    out.push_back(l.text);
  }
  return out;
}

// The lines since `from` equal to `text`, in order.
inline std::vector<Line> find(const sim::Device& dev, const std::string& text, size_t from = 0) {
  std::vector<Line> out;
  for (const Line& l : lines_since(dev, from)) {
    if (l.text == text) {
      out.push_back(l);
    }
  }
  return out;
}

// The end of the first line since `from` equal to `text`; the test fails if there is none.
inline sim::vtime_t end_of(const sim::Device& dev, const std::string& text, size_t from = 0) {
  std::vector<Line> found = find(dev, text, from);
  EXPECT_FALSE(found.empty()) << "no UART line " << testing::PrintToString(text);
  return found.empty() ? sim::kForever : found.front().end;
}

// Runs until `text` has been printed as a whole line since `from` (at most `limit`).
inline bool wait_line(sim::Device& dev, const std::string& text, size_t from, sim::vtime_t limit) {
  // The whole text first, which is cheap to look for after every event.
  size_t skip = dev.uart_text().size();
  for (const Line& l : lines_since(dev, from)) {
    skip -= l.text.size();
  }
  return dev.run_until(
      [&] { return dev.uart_text().find(text, skip) != std::string::npos && !find(dev, text, from).empty(); }, limit);
}

}  // namespace uart
