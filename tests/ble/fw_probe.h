// Reads what a test image records in its globals (the CPU is parked while the test runs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/kernel.h"

namespace fwprobe {

inline std::string text(const char* symbol) {
  auto* p = static_cast<const char*>(sim::kernel().firmware_symbol(symbol));
  return p ? std::string(p) : std::string();
}

template <typename T>
T value(const char* symbol) {
  auto* p = static_cast<const T*>(sim::kernel().firmware_symbol(symbol));
  return p ? *p : T{};
}

inline std::vector<uint32_t> results() {
  auto* r = static_cast<const uint32_t*>(sim::kernel().firmware_symbol("g_results"));
  uint32_t n = value<uint32_t>("g_result_count");
  return r ? std::vector<uint32_t>(r, r + n) : std::vector<uint32_t>{};
}

}  // namespace fwprobe
