// The platform's own checks. With DEBUG_NRF a failed check reaches the application's
// assert_nrf_callback with the file and line of the check, which takes the fatal path.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Defined by the application.
void assert_nrf_callback(uint16_t line_num, const uint8_t* file_name);

#ifdef __cplusplus
}
#endif

#if defined(DEBUG_NRF)
#define ASSERT(expr)                                                      \
  do {                                                                    \
    if (!(expr)) {                                                        \
      assert_nrf_callback((uint16_t)__LINE__, (const uint8_t*)__FILE__);  \
    }                                                                     \
  } while (0)
#else
#define ASSERT(expr) ((void)0)
#endif
