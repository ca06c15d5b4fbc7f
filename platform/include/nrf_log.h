// The deferred logger. An entry is only queued where it is logged (format and arguments); it is
// formatted and written to the back end (RTT) by NRF_LOG_PROCESS, or by the final flush of the
// fatal path. The queue holds 1024 bytes and drops its oldest entries when full.
//
// Arguments are taken as the format string names them (%d %i %u %x %X %c %s %p, with l and ll
// lengths); a string argument must stay valid until the entry is written out: copy a transient
// one with nrf_log_push. Entries of the debug level are not built in (default level 3).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "sdk_config.h"

#define NRF_LOG_SEVERITY_NONE 0
#define NRF_LOG_SEVERITY_ERROR 1
#define NRF_LOG_SEVERITY_WARNING 2
#define NRF_LOG_SEVERITY_INFO 3
#define NRF_LOG_SEVERITY_DEBUG 4

#ifndef NRF_LOG_MODULE_NAME
#define NRF_LOG_MODULE_NAME app
#endif
#define NRF_LOG_STR_(x) #x
#define NRF_LOG_STR(x) NRF_LOG_STR_(x)
#define NRF_LOG_MODULE_STR NRF_LOG_STR(NRF_LOG_MODULE_NAME)

#ifdef __cplusplus
extern "C" {
#endif

void nrf_log_frontend_std(uint8_t severity, const char* module, const char* fmt, ...);
// Writes out the oldest queued entry; true when further entries remain queued.
bool nrf_log_frontend_dequeue(void);
// Copies a transient string into the log's buffer; the copy lives until the entry that uses it
// has been written out or dropped.
const char* nrf_log_push(const char* p_str);
// Panic mode: every queued entry is written out at once, and later entries immediately.
void nrf_log_panic(void);

#ifdef __cplusplus
}
#endif

#define NRF_LOG_ERROR(...) nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, NRF_LOG_MODULE_STR, __VA_ARGS__)
#define NRF_LOG_WARNING(...) nrf_log_frontend_std(NRF_LOG_SEVERITY_WARNING, NRF_LOG_MODULE_STR, __VA_ARGS__)
#define NRF_LOG_INFO(...) nrf_log_frontend_std(NRF_LOG_SEVERITY_INFO, NRF_LOG_MODULE_STR, __VA_ARGS__)
#if NRF_LOG_DEFAULT_LEVEL >= 4
#define NRF_LOG_DEBUG(...) nrf_log_frontend_std(NRF_LOG_SEVERITY_DEBUG, NRF_LOG_MODULE_STR, __VA_ARGS__)
#else
#define NRF_LOG_DEBUG(...) ((void)0)
#endif
#define NRF_LOG_PROCESS() nrf_log_frontend_dequeue()
#define NRF_LOG_FLUSH()                 \
  do {                                  \
    while (nrf_log_frontend_dequeue()) { \
    }                                   \
  } while (0)
#define NRF_LOG_FINAL_FLUSH() \
  do {                        \
    nrf_log_panic();          \
  } while (0)
