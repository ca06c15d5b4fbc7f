// Everything a loop of the firmware's thread mode could keep from one pass to the next, taken at
// a block boundary of its code: the image's writable memory (its globals and statics), its part
// of the CPU thread's stack (from the block's stack pointer up to main), the block's address and
// the callee-saved registers. The block hook is a call, so at its boundary nothing else the
// firmware still needs is in a register. Two equal captures at the same point of a loop's
// passes, with no change of simulated state in between, mean the passes repeat themselves
// exactly.
// In AddressSanitizer builds the side-stack frames that hold the firmware's address-taken locals
// are part of it too (found through the firmware's stack words that point into them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/cpu_time.h"

namespace sim {

class FwState {
 public:
  // The image was loaded (its dlopen handle) / is about to be unloaded.
  void image_loaded(void* handle);
  void image_unloaded();
  // The address above which the firmware's frames never reach (the CPU thread's entry frame).
  void set_stack_top(uintptr_t top) { stack_top_ = top; }
  static constexpr size_t kRegs = SIM_BLOCK_REGS;
  // A block boundary of the firmware's code, as the block hook saw it.
  struct Frame {
    uintptr_t sp = 0;
    uintptr_t pc = 0;
    uintptr_t regs[kRegs] = {};
  };
  // False when `f` is not inside the firmware's stack (then nothing may be concluded).
  bool capture(const Frame& f, std::vector<uint64_t>& out) const;
  // The state at `f` is the one `saved` holds (compared in place, up to the first difference).
  bool matches(const Frame& f, const std::vector<uint64_t>& saved) const;

 private:
  struct Range {
    uintptr_t begin, end;
  };
  bool usable(const Frame& f) const;
  std::vector<Range> data_;
  uintptr_t stack_top_ = 0;
};

}  // namespace sim
