#include "sim/fw_state.h"

#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <cstring>

namespace sim {

struct FwStateAccess {
  static bool in_text(const FwState& s, uintptr_t ip) {
    for (const FwState::Range& r : s.text_) {
      if (ip >= r.begin && ip < r.end) return true;
    }
    return false;
  }
};

namespace {

struct Find {
  uintptr_t base;
  const char* name;
  std::vector<uintptr_t> w, x;  // begin, end pairs
};

int on_object(dl_phdr_info* info, size_t, void* arg) {
  Find* f = static_cast<Find*>(arg);
  if (info->dlpi_addr != f->base || info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, f->name) != 0) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t b = info->dlpi_addr + ph.p_vaddr;
    uintptr_t e = b + ph.p_memsz;
    if (ph.p_flags & PF_W) {
      f->w.push_back(b);
      f->w.push_back(e);
    }
    if (ph.p_flags & PF_X) {
      f->x.push_back(b);
      f->x.push_back(e);
    }
  }
  return 1;
}

// Callee-saved registers (DWARF numbers).
#if defined(__x86_64__)
constexpr int kSaved[] = {3, 6, 12, 13, 14, 15};  // rbx rbp r12-r15
#else
constexpr int kSaved[] = {3, 5, 6, 7};  // ebx ebp esi edi
#endif

struct Walk {
  const FwState* state;
  uintptr_t sp = 0;
  uint64_t regs[sizeof kSaved / sizeof kSaved[0]] = {};
  bool found = false;
};

_Unwind_Reason_Code on_frame(_Unwind_Context* ctx, void* arg) {
  Walk* w = static_cast<Walk*>(arg);
  uintptr_t ip = _Unwind_GetIP(ctx);
  if (ip != 0 && FwStateAccess::in_text(*w->state, ip - 1)) {
    // The first firmware frame. What the unwinder gives as its CFA is the end of the frame it
    // called (the platform function's), which is where the firmware's own stack begins.
    w->sp = _Unwind_GetCFA(ctx);
    for (size_t i = 0; i < sizeof kSaved / sizeof kSaved[0]; ++i) w->regs[i] = _Unwind_GetGR(ctx, kSaved[i]);
    w->found = w->sp != 0;
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

// Reads firmware memory as it is, redzones and unused stack slots included.
__attribute__((no_sanitize("address"))) void append(std::vector<uint64_t>& out, uintptr_t b, uintptr_t e) {
  size_t at = out.size();
  size_t words = (e - b + 7) / 8;
  out.resize(at + words, 0);
  const volatile uint8_t* src = reinterpret_cast<const volatile uint8_t*>(b);
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
  for (size_t i = 0; i < e - b; ++i) dst[i] = src[i];
}

}  // namespace

void FwState::image_loaded(void* handle) {
  data_.clear();
  text_.clear();
  link_map* lm = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr) return;
  Find f{static_cast<uintptr_t>(lm->l_addr), lm->l_name, {}, {}};
  dl_iterate_phdr(on_object, &f);
  for (size_t i = 0; i + 1 < f.w.size(); i += 2) data_.push_back(Range{f.w[i], f.w[i + 1]});
  for (size_t i = 0; i + 1 < f.x.size(); i += 2) text_.push_back(Range{f.x[i], f.x[i + 1]});
}

void FwState::image_unloaded() {
  data_.clear();
  text_.clear();
}

bool FwState::capture(std::vector<uint64_t>& out) const {
  out.clear();
  if (data_.empty() || text_.empty() || stack_top_ == 0) return false;
  Walk w;
  w.state = this;
  _Unwind_Backtrace(on_frame, &w);
  if (!w.found || w.sp >= stack_top_) return false;
  for (uint64_t r : w.regs) out.push_back(r);
  append(out, w.sp, stack_top_);
  for (const Range& r : data_) append(out, r.begin, r.end);
  return true;
}

}  // namespace sim
