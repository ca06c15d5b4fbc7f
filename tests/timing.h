// Timings that the firmware states, checked from both sides: the tolerance is one tick of the
// 16384 Hz RTC that every application timer counts, never the time-out of a wait.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/kernel.h"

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

}  // namespace timing
