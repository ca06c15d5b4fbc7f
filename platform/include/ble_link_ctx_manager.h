// Per-link context storage of a service: one context of ctx_size bytes (rounded up to words)
// for each of max_links_cnt links, found by the link's connection handle.
#pragma once

#include <stdint.h>

#include "app_util.h"
#include "sdk_errors.h"

typedef struct {
  void* const p_ctx_data_pool;
  uint8_t const max_links_cnt;
  uint32_t const link_ctx_size;  // bytes, a multiple of 4
} blcm_link_ctx_storage_t;

#define BLCM_BYTES_TO_WORDS(n) (((n) + 3) / 4)

#define BLE_LINK_CTX_MANAGER_DEF(_name, _max_clients, _link_ctx_size_bytes)                          \
  static uint32_t CONCAT_2(_name, _ctx_data_pool)[(_max_clients) * BLCM_BYTES_TO_WORDS(_link_ctx_size_bytes)]; \
  static blcm_link_ctx_storage_t _name = {CONCAT_2(_name, _ctx_data_pool), (_max_clients),            \
                                          BLCM_BYTES_TO_WORDS(_link_ctx_size_bytes) * 4}

#ifdef __cplusplus
extern "C" {
#endif

// NRF_ERROR_NULL for NULL arguments; NRF_ERROR_NOT_FOUND when the handle is no known link;
// NRF_ERROR_NO_MEM when the link's index is beyond the storage.
ret_code_t blcm_link_ctx_get(blcm_link_ctx_storage_t const* const p_link_ctx_storage, uint16_t const conn_handle,
                             void** const pp_ctx_data);

#ifdef __cplusplus
}
#endif
