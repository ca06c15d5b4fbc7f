// What the signal unit tests share: a central that connects, pairs with the passkey the unit
// shows and enables notifications, and the UART lines printed since a mark.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// A slow link whose securing fails (the central types a wrong passkey): the unit counts the
// link as gone at once, while the link itself lasts until the central's next connection event,
// two seconds later. `during` runs right after the connection, before the pairing.
inline void link_whose_securing_failed(sim::Device& dev, const std::function<void()>& during = [] {}) {
  sim::central().refuse_params(true);
  sim::ConnectOptions slow;
  slow.interval_ms = 2000;
  slow.timeout_ms = 20000;
  sim::central().connect(slow);
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 1 * kSec));
  dev.run_for(100 * kMs);

  during();
  sim::PairOptions o;
  o.io = BLE_GAP_IO_CAPS_KEYBOARD_ONLY;
  o.mitm = true;
  o.bond = true;
  o.passkey = sim::PairOptions::Passkey::Wrong;
  sim::central().pair(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().sec_failure() != -1; }, 30 * kSec));
  ASSERT_TRUE(sim::central().connected());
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

// The bonded central comes back: it encrypts with its stored MITM keys as soon as the unit
// asks for security, without pairing again.
inline void reconnect_bonded(sim::Device& dev) {
  connect(dev);
  ASSERT_TRUE(dev.run_until([] { return sim::central().encrypted(); }, 2 * kSec));
  dev.run_for(50 * kMs);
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
