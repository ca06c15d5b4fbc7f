// SoftDevice calls for the flash, and the SoC events that report their results.
//
// Defined behaviour: a flash operation is scheduled between radio events and runs for the time
// the chip takes (41 us a word, 85 ms a page erase); its result arrives as
// NRF_EVT_FLASH_OPERATION_SUCCESS or NRF_EVT_FLASH_OPERATION_ERROR to the SoC observers.
// NRF_ERROR_BUSY while an operation runs. Writes can only clear bits (NOR flash).
// Undefined: a source buffer that changes before the operation's result arrives.
#pragma once

#include <stdint.h>

enum NRF_SOC_EVTS {
  NRF_EVT_HFCLKSTARTED,
  NRF_EVT_POWER_FAILURE_WARNING,
  NRF_EVT_FLASH_OPERATION_SUCCESS,
  NRF_EVT_FLASH_OPERATION_ERROR,
  NRF_EVT_RADIO_BLOCKED,
  NRF_EVT_RADIO_CANCELED,
  NRF_EVT_RADIO_SIGNAL_CALLBACK_INVALID_RETURN,
  NRF_EVT_RADIO_SESSION_IDLE,
  NRF_EVT_RADIO_SESSION_CLOSED,
  NRF_EVT_POWER_USB_POWER_READY,
  NRF_EVT_POWER_USB_DETECTED,
  NRF_EVT_POWER_USB_REMOVED,
  NRF_EVT_NUMBER_OF_EVTS
};

#define NRF_FLASH_PAGE_SIZE 4096

#ifdef __cplusplus
extern "C" {
#endif

// NRF_ERROR_INVALID_ADDR for unaligned or out-of-range addresses, NRF_ERROR_FORBIDDEN inside the
// SoftDevice's flash (below 0x26000).
uint32_t sd_flash_write(uint32_t* p_dst, uint32_t const* p_src, uint32_t size);  // size in words
uint32_t sd_flash_page_erase(uint32_t page_number);

#ifdef __cplusplus
}
#endif
