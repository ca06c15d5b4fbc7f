// What the peer manager's handler helpers need from the peer manager beyond its API.
#pragma once

namespace sim {
namespace pm {

// Starts a garbage collection of the bond storage; PM_EVT_FLASH_GARBAGE_COLLECTED follows, and
// the writes that did not fit are retried.
void start_gc();

}  // namespace pm
}  // namespace sim
