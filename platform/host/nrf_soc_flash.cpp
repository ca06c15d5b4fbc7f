// The SoftDevice's flash calls on the chip's flash model. An operation runs for the time the
// chip takes and then reports its result as a SoC event.
#include "nrf_soc_flash.h"

#include <vector>

#include "nrf_error.h"
#include "sim/flash.h"
#include "sim/softdevice.h"

using sim::kernel;

namespace {

constexpr uint32_t kSoftDeviceFlashEnd = 0x26000;
constexpr sim::vtime_t kWordWrite = 41 * sim::kUs;
constexpr sim::vtime_t kPageErase = 85 * sim::kMs;

}  // namespace

namespace sim {
namespace sd {

uint32_t flash_write(uint32_t addr, const uint32_t* src, uint32_t words) {
  Stack& s = stack();
  if (!s.enabled) return NRF_ERROR_SOFTDEVICE_NOT_ENABLED;
  if (!src) return NRF_ERROR_INVALID_ADDR;
  if ((addr & 3) || words == 0 || !flash().valid_range(addr, static_cast<size_t>(words) * 4)) return NRF_ERROR_INVALID_ADDR;
  if (addr < kSoftDeviceFlashEnd) return NRF_ERROR_FORBIDDEN;
  if (s.flash_busy) return NRF_ERROR_BUSY;
  s.flash_busy = true;
  std::vector<uint32_t> data(src, src + words);
  s.flash_ev = owned_after(words * kWordWrite, [addr, data] {
    Stack& st = stack();
    st.flash_busy = false;
    st.flash_ev = 0;
    bool ok = flash().write_words(addr, data.data(), data.size());
    raise_soc(ok ? NRF_EVT_FLASH_OPERATION_SUCCESS : NRF_EVT_FLASH_OPERATION_ERROR);
  });
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t flash_erase(uint32_t page) {
  Stack& s = stack();
  if (!s.enabled) return NRF_ERROR_SOFTDEVICE_NOT_ENABLED;
  if (page >= Flash::kPages) return NRF_ERROR_INVALID_ADDR;
  if (page * Flash::kPageSize < kSoftDeviceFlashEnd) return NRF_ERROR_FORBIDDEN;
  if (s.flash_busy) return NRF_ERROR_BUSY;
  s.flash_busy = true;
  s.flash_ev = owned_after(kPageErase, [page] {
    Stack& st = stack();
    st.flash_busy = false;
    st.flash_ev = 0;
    bool ok = flash().erase_page(page);
    raise_soc(ok ? NRF_EVT_FLASH_OPERATION_SUCCESS : NRF_EVT_FLASH_OPERATION_ERROR);
  });
  kernel().touch();
  return NRF_SUCCESS;
}

}  // namespace sd
}  // namespace sim

extern "C" {

// The destination is the flash address itself (the host does not map the flash into memory).
uint32_t sd_flash_write(uint32_t* p_dst, uint32_t const* p_src, uint32_t size) {
  sim::sd::SdCall c(__func__);
  return sim::sd::flash_write(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p_dst)), p_src, size);
}

uint32_t sd_flash_page_erase(uint32_t page_number) {
  sim::sd::SdCall c(__func__);
  return sim::sd::flash_erase(page_number);
}

}  // extern "C"
