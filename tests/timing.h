// Timings that the firmware states, checked from both sides: the tolerance is one tick of the
// 16384 Hz RTC that every application timer counts, never the time-out of a wait.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/kernel.h"
#include "sim/softdevice.h"

namespace timing {

inline double ms(sim::vtime_t t) { return static_cast<double>(t) / static_cast<double>(sim::kMs); }
inline double ms_signed(sim::vtime_t later, sim::vtime_t earlier) {
  return later >= earlier ? ms(later - earlier) : -ms(earlier - later);
}

// `later` - `earlier` is `expected` within `tolerance` (one RTC tick unless told).
inline ::testing::AssertionResult apart(sim::vtime_t earlier, sim::vtime_t later, sim::vtime_t expected,
                                        sim::vtime_t tolerance = sim::kRtcTick) {
  double got = ms_signed(later, earlier);
  double want = ms(expected);
  if (got >= want - ms(tolerance) && got <= want + ms(tolerance)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << got << " ms apart, expected " << want << " ms +- " << ms(tolerance) << " ms";
}

// The stack's processing at its radio events preempts the firmware: one window of CPU time at
// every connection event (every `period`, the links' 30 ms unless told) or advertising event.
constexpr sim::vtime_t kLinkPeriod = 30 * sim::kMs;
constexpr sim::vtime_t kAdvPeriod = 40 * sim::kMs;  // the images' interval, before the random delay

// The most the stack's windows add to a busy wait of `length`: one per period of the wait as
// they lengthen it, and one more for the phase (n windows with n <= (length + n * window) /
// period + 1).
inline sim::vtime_t stack_share(sim::vtime_t length, sim::vtime_t period = kLinkPeriod,
                                sim::vtime_t window = sim::sd::kLinkEventCpu.total()) {
  double p = static_cast<double>(period);
  double n = (static_cast<double>(length) / p + 1) / (1 - static_cast<double>(window) / p);
  return static_cast<sim::vtime_t>(n) * window;
}

// A busy wait of `expected` (or a run of them) from `earlier` to `later`: as long as that, and
// longer by at most what the stack's windows took meanwhile; one RTC tick either way.
inline ::testing::AssertionResult busy_wait(sim::vtime_t earlier, sim::vtime_t later, sim::vtime_t expected,
                                            sim::vtime_t period = kLinkPeriod,
                                            sim::vtime_t window = sim::sd::kLinkEventCpu.total(),
                                            sim::vtime_t tolerance = sim::kRtcTick) {
  double got = ms_signed(later, earlier);
  double low = ms(expected) - ms(tolerance);
  double high = ms(expected + stack_share(expected, period, window)) + ms(tolerance);
  if (got >= low && got <= high) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << got << " ms apart, expected a busy wait of " << ms(expected) << " ms ("
                                       << low << " to " << high << " ms with the stack's processing)";
}

// A busy wait while advertising: the stack's windows come with the advertising events.
inline ::testing::AssertionResult busy_wait_advertising(sim::vtime_t earlier, sim::vtime_t later,
                                                        sim::vtime_t expected,
                                                        sim::vtime_t tolerance = sim::kRtcTick) {
  return busy_wait(earlier, later, expected, kAdvPeriod, sim::sd::kAdvEventCpu.total(), tolerance);
}

// The tolerance of two interrupts' times apart: an RTC tick, and the window of the stack's
// processing under way at either of them, which holds its handler back.
constexpr sim::vtime_t kLinkLatency = sim::kRtcTick + sim::sd::kLinkEventCpu.total();
constexpr sim::vtime_t kAdvLatency = sim::kRtcTick + sim::sd::kAdvEventCpu.total();

}  // namespace timing
