// Calls from the platform into what the application defines.
#pragma once

#include <cstdint>

namespace sim {

// A failed platform check: the application's assert_nrf_callback with this file and line.
// Does not return while the firmware defines the callback (it takes the fatal path).
void fw_assert(int line, const char* file);

}  // namespace sim
