// Run-time options of AddressSanitizer for every host program of the simulation (the image
// runners, the tests, the benchmarks), in the builds that have it.
//
// Stack use after return: locals whose address escapes live in frames that stay poisoned once
// their function has returned, so a DMA transfer that still reads or writes a buffer on a
// finished stack frame is reported. Options in ASAN_OPTIONS are applied after these.
#include "sim/asan.h"

#ifdef FW_HAS_ASAN
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_stack_use_after_return=1";
}
#endif
