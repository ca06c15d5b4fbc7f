// The chip's 512 KB of flash: NOR semantics (a write can only clear bits, an erase sets a 4 KB
// page back to 0xFF), erased at power-on only; it keeps its contents through resets and
// System OFF. The SoftDevice's flash calls (nrf_soc_flash.h) and the world's looks use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class Flash {
 public:
  static constexpr uint32_t kSize = 512 * 1024;
  static constexpr uint32_t kPageSize = 4096;
  static constexpr uint32_t kPages = kSize / kPageSize;

  static Flash& get();

  uint32_t read_word(uint32_t addr) const;  // addr word aligned, inside the flash
  void read(uint32_t addr, void* dst, size_t bytes) const;
  // Each word becomes old & new. False (and nothing written) for an unaligned or out-of-range
  // destination.
  bool write_words(uint32_t addr, const uint32_t* src, size_t words);
  bool erase_page(uint32_t page);
  void erase_all();
  bool valid_range(uint32_t addr, size_t bytes) const { return addr <= kSize && bytes <= kSize - addr; }

  uint64_t words_written() const { return words_written_; }
  uint64_t pages_erased() const { return pages_erased_; }

 private:
  Flash();
  uint32_t words_[kSize / 4];
  uint64_t words_written_ = 0;
  uint64_t pages_erased_ = 0;
};

inline Flash& flash() { return Flash::get(); }

}  // namespace sim
