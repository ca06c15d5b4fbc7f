// What the signal unit tests share: a central that connects, pairs with the passkey the unit
// shows and enables notifications, and the UART lines printed since a mark.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ble_gap.h"
#include "sim/central.h"
#include "sim/device.h"
#include "uart_lines.h"

namespace signal_unit {

using Lines = std::vector<std::string>;
using sim::kMs;
using sim::kSec;

inline Lines lines_since(const sim::Device& dev, size_t mark) { return uart::since(dev, mark); }

inline void connect(sim::Device& dev) {
  sim::central().connect();
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 1 * kSec));
  dev.run_for(50 * kMs);
}

// Passkey entry with bonding: the link is secured with MITM protection.
inline void pair_with_passkey(sim::Device& dev) {
  sim::PairOptions o;
  o.io = BLE_GAP_IO_CAPS_KEYBOARD_ONLY;
  o.mitm = true;
  o.bond = true;
  sim::central().pair(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().paired(); }, 5 * kSec));
  dev.run_for(50 * kMs);
}

inline void notify_on(sim::Device& dev) {
  sim::central().notify(true);
  dev.run_for(100 * kMs);
}

// The app's usual start: connect, pair with the passkey, enable notifications.
inline void app_session(sim::Device& dev) {
  connect(dev);
  pair_with_passkey(dev);
  notify_on(dev);
}

inline size_t count_of(const Lines& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

inline bool rtt_has(const sim::Device& dev, const std::string& text) {
  for (const std::string& l : dev.rtt_lines()) {
    if (l.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace signal_unit
