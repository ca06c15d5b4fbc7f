#include "sim/fw_state.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "sim/asan.h"
#ifdef FW_HAS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sim {

namespace {

struct Find {
  uintptr_t base;
  const char* name;
  std::vector<uintptr_t> w;  // begin, end pairs
};

int on_object(dl_phdr_info* info, size_t, void* arg) {
  Find* f = static_cast<Find*>(arg);
  if (info->dlpi_addr != f->base || info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, f->name) != 0) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
    f->w.push_back(info->dlpi_addr + ph.p_vaddr);
    f->w.push_back(info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  return 1;
}

// Firmware memory is read as it is, redzones and unused stack slots included, a word at a time
// (ranges widened to whole aligned words, which never crosses into another page). No library
// call: AddressSanitizer would check its arguments.
#if defined(__GNUC__) && !defined(__clang__)
#define FW_RAW_ACCESS __attribute__((no_sanitize("address", "alignment"), optimize("no-tree-loop-distribute-patterns")))
#else
#define FW_RAW_ACCESS __attribute__((no_sanitize("address", "alignment")))
#endif

FW_RAW_ACCESS void append(std::vector<uint64_t>& out, uintptr_t b, uintptr_t e) {
  const volatile uint64_t* p = reinterpret_cast<const volatile uint64_t*>(b & ~uintptr_t{7});
  const volatile uint64_t* end = reinterpret_cast<const volatile uint64_t*>((e + 7) & ~uintptr_t{7});
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(end - p));
  uint64_t* dst = out.data() + at;
  while (p < end) *dst++ = *p++;
}

// Compares the memory with `saved` from `*at` on; moves `*at` past it.
FW_RAW_ACCESS bool same(const std::vector<uint64_t>& saved, size_t* at, uintptr_t b, uintptr_t e) {
  const volatile uint64_t* p = reinterpret_cast<const volatile uint64_t*>(b & ~uintptr_t{7});
  const volatile uint64_t* end = reinterpret_cast<const volatile uint64_t*>((e + 7) & ~uintptr_t{7});
  size_t n = static_cast<size_t>(end - p);
  if (saved.size() - *at < n) return false;
  const uint64_t* s = saved.data() + *at;
  *at += n;
  while (p < end) {
    if (*p++ != *s++) return false;
  }
  return true;
}

// With AddressSanitizer's stack-use-after-return detection, a function's address-taken locals
// live in a frame of its side stack, which only the function's real frame points to: the side
// frames that the firmware's stack words point into, in the order first pointed to.
FW_RAW_ACCESS void side_frames(uintptr_t b, uintptr_t e, std::vector<uintptr_t>& out) {
  out.clear();
#ifdef FW_HAS_ASAN
  void* fake = __asan_get_current_fake_stack();
  if (fake == nullptr) return;
  for (const volatile uintptr_t* p = reinterpret_cast<const volatile uintptr_t*>(b & ~(sizeof(uintptr_t) - 1));
       reinterpret_cast<uintptr_t>(p) < e; ++p) {
    void* beg = nullptr;
    void* end = nullptr;
    if (!__asan_addr_is_in_fake_stack(fake, reinterpret_cast<void*>(*p), &beg, &end)) continue;
    uintptr_t fb = reinterpret_cast<uintptr_t>(beg);
    bool seen = false;
    for (size_t i = 0; i < out.size() && !seen; i += 2) seen = out[i] == fb;
    if (!seen) {
      out.push_back(fb);
      out.push_back(reinterpret_cast<uintptr_t>(end));
    }
  }
#else
  (void)b;
  (void)e;
#endif
}

}  // namespace

void FwState::image_loaded(void* handle) {
  data_.clear();
  link_map* lm = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr) return;
  Find f{static_cast<uintptr_t>(lm->l_addr), lm->l_name, {}};
  dl_iterate_phdr(on_object, &f);
  for (size_t i = 0; i + 1 < f.w.size(); i += 2) data_.push_back(Range{f.w[i], f.w[i + 1]});
}

void FwState::image_unloaded() { data_.clear(); }

bool FwState::usable(const Frame& f) const {
  return !data_.empty() && stack_top_ != 0 && f.sp != 0 && f.sp < stack_top_;
}

bool FwState::capture(const Frame& f, std::vector<uint64_t>& out) const {
  out.clear();
  if (!usable(f)) return false;
  out.push_back(f.sp);
  out.push_back(f.pc);
  for (uintptr_t r : f.regs) out.push_back(r);
  append(out, f.sp, stack_top_);
  std::vector<uintptr_t> side;
  side_frames(f.sp, stack_top_, side);
  out.push_back(side.size());
  for (size_t i = 0; i < side.size(); i += 2) {
    out.push_back(side[i]);
    append(out, side[i], side[i + 1]);
  }
  for (const Range& r : data_) append(out, r.begin, r.end);
  return true;
}

bool FwState::matches(const Frame& f, const std::vector<uint64_t>& saved) const {
  if (saved.size() < 2 + kRegs || !usable(f) || saved[0] != f.sp || saved[1] != f.pc) return false;
  size_t at = 2;
  for (uintptr_t r : f.regs) {
    if (saved[at++] != r) return false;
  }
  if (!same(saved, &at, f.sp, stack_top_)) return false;
  std::vector<uintptr_t> side;
  side_frames(f.sp, stack_top_, side);
  if (at >= saved.size() || saved[at++] != side.size()) return false;
  for (size_t i = 0; i < side.size(); i += 2) {
    if (at >= saved.size() || saved[at++] != side[i] || !same(saved, &at, side[i], side[i + 1])) return false;
  }
  for (const Range& r : data_) {
    if (!same(saved, &at, r.begin, r.end)) return false;
  }
  return at == saved.size();
}

}  // namespace sim
