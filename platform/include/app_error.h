// The fatal error path.
//
// APP_ERROR_CHECK(code) passes a code other than NRF_SUCCESS, with the line and file of the
// check, to app_error_handler; APP_ERROR_HANDLER(code) does so unconditionally. The handler
// never returns: it disables interrupts, flushes the deferred log, writes the report to RTT,
// stops at a breakpoint if a debugger is attached, and halts the device (no reset).
#pragma once

#include <stdint.h>

#include "nrf_error.h"
#include "sdk_errors.h"

#define NRF_FAULT_ID_SD_RANGE_START 0x00000000
#define NRF_FAULT_ID_APP_RANGE_START 0x00001000
#define NRF_FAULT_ID_SD_ASSERT (NRF_FAULT_ID_SD_RANGE_START + 1)
#define NRF_FAULT_ID_APP_MEMACC (NRF_FAULT_ID_APP_RANGE_START + 1)
#define NRF_FAULT_ID_SDK_RANGE_START 0x00004000
#define NRF_FAULT_ID_SDK_ERROR (NRF_FAULT_ID_SDK_RANGE_START + 1)
#define NRF_FAULT_ID_SDK_ASSERT (NRF_FAULT_ID_SDK_RANGE_START + 2)

typedef struct {
  uint32_t line_num;
  uint8_t const* p_file_name;
  uint32_t err_code;
} error_info_t;

typedef struct {
  uint16_t line_num;
  uint8_t const* p_file_name;
} assert_info_t;

#ifdef __cplusplus
extern "C" {
#endif

void app_error_handler(ret_code_t error_code, uint32_t line_num, const uint8_t* p_file_name);
void app_error_handler_bare(ret_code_t error_code);
// `info` points to an error_info_t or assert_info_t (an address, as wide as a pointer).
void app_error_fault_handler(uint32_t id, uint32_t pc, uintptr_t info);
void app_error_save_and_stop(uint32_t id, uint32_t pc, uintptr_t info);
const char* nrf_strerror_get(ret_code_t code);

#ifdef __cplusplus
}
#endif

#define APP_ERROR_HANDLER(ERR_CODE)                                              \
  do {                                                                           \
    app_error_handler((ERR_CODE), __LINE__, (const uint8_t*)__FILE__);           \
  } while (0)

#define APP_ERROR_CHECK(ERR_CODE)                  \
  do {                                             \
    const uint32_t LOCAL_ERR_CODE = (ERR_CODE);    \
    if (LOCAL_ERR_CODE != NRF_SUCCESS) {           \
      APP_ERROR_HANDLER(LOCAL_ERR_CODE);           \
    }                                              \
  } while (0)

#define APP_ERROR_CHECK_BOOL(BOOLEAN_VALUE)        \
  do {                                             \
    const uint32_t LOCAL_BOOLEAN_VALUE = (BOOLEAN_VALUE); \
    if (!LOCAL_BOOLEAN_VALUE) {                    \
      APP_ERROR_HANDLER(0);                        \
    }                                              \
  } while (0)
