#include "sim/flash.h"

#include <cstring>

#include "sim/hooks.h"

namespace sim {

namespace {
HookRegistrar registrar([] { flash().erase_all(); }, nullptr, nullptr);
}  // namespace

Flash& Flash::get() {
  static Flash f;
  return f;
}

Flash::Flash() { erase_all(); }

uint32_t Flash::read_word(uint32_t addr) const {
  if ((addr & 3) || !valid_range(addr, 4)) return 0xFFFFFFFFu;
  return words_[addr / 4];
}

void Flash::read(uint32_t addr, void* dst, size_t bytes) const {
  if (!valid_range(addr, bytes)) {
    std::memset(dst, 0xFF, bytes);
    return;
  }
  std::memcpy(dst, reinterpret_cast<const uint8_t*>(words_) + addr, bytes);
}

bool Flash::write_words(uint32_t addr, const uint32_t* src, size_t words) {
  if ((addr & 3) || !valid_range(addr, words * 4)) return false;
  for (size_t i = 0; i < words; ++i) words_[addr / 4 + i] &= src[i];
  words_written_ += words;
  return true;
}

bool Flash::erase_page(uint32_t page) {
  if (page >= kPages) return false;
  std::memset(&words_[page * (kPageSize / 4)], 0xFF, kPageSize);
  ++pages_erased_;
  return true;
}

void Flash::erase_all() {
  std::memset(words_, 0xFF, sizeof words_);
  words_written_ = 0;
  pages_erased_ = 0;
}

}  // namespace sim
