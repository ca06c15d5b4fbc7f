// Everything a loop of the firmware's thread mode could keep from one pass to the next: the
// image's writable memory (its globals and statics), its part of the CPU thread's stack (the
// frames from the one that made the current platform call up to main), and that frame's
// callee-saved registers. Two equal captures at the same point of a loop's passes, with no
// change of simulated state in between, mean the passes repeat themselves exactly.
// In AddressSanitizer builds the side-stack frames that hold the firmware's address-taken locals
// are part of it too (found through the firmware's stack words that point into them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class FwState {
 public:
  // The image was loaded (its dlopen handle) / is about to be unloaded.
  void image_loaded(void* handle);
  void image_unloaded();
  // The address above which the firmware's frames never reach (the CPU thread's entry frame).
  void set_stack_top(uintptr_t top) { stack_top_ = top; }
  // Called inside a platform call made from the firmware's thread mode. False when no
  // firmware frame was found (then nothing may be concluded).
  bool capture(std::vector<uint64_t>& out) const;
  // The state now is the one `saved` holds (compared in place, up to the first difference).
  bool matches(const std::vector<uint64_t>& saved) const;

#if defined(__x86_64__)
  static constexpr size_t kRegs = 6;
#else
  static constexpr size_t kRegs = 4;
#endif

 private:
  struct Frame {
    uintptr_t sp;
    uint64_t regs[kRegs];
  };
  bool locate(Frame* f) const;
  struct Range {
    uintptr_t begin, end;
  };
  std::vector<Range> data_;
  std::vector<Range> text_;
  uintptr_t stack_top_ = 0;
  friend struct FwStateAccess;
};

}  // namespace sim
