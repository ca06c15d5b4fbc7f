// Calls from the platform into what the application defines.
#pragma once

#include <cstdint>

namespace sim {

// A failed platform check: the application's assert_nrf_callback with this file and line.
// Does not return while the firmware defines the callback (it takes the fatal path).
void fw_assert(int line, const char* file);

// Connects an application interrupt at `priority`, as a driver does when it starts. The stack
// keeps levels 0, 1 and 4 for itself, and the chip has none above 7: with the stack present
// every driver checks the level first, and one outside 2, 3, 5, 6, 7 fails that check (a
// platform assertion at the driver's `line` and `file`, the fatal path), after a `sys` trace
// line that names the interrupt and the level.
void connect_app_irq(int irq, void (*handler)(void), int priority, int line, const char* file);
bool app_irq_priority_allowed(int priority);

}  // namespace sim
