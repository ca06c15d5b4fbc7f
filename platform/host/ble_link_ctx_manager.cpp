#include "ble_link_ctx_manager.h"

#include "ble_conn_state.h"

extern "C" {

ret_code_t blcm_link_ctx_get(blcm_link_ctx_storage_t const* const p_link_ctx_storage, uint16_t const conn_handle,
                             void** const pp_ctx_data) {
  if (!p_link_ctx_storage || !pp_ctx_data) return NRF_ERROR_NULL;
  *pp_ctx_data = nullptr;
  uint16_t idx = ble_conn_state_conn_idx(conn_handle);
  if (idx == BLE_CONN_STATE_CONN_IDX_INVALID) return NRF_ERROR_NOT_FOUND;
  if (idx >= p_link_ctx_storage->max_links_cnt) return NRF_ERROR_NO_MEM;
  *pp_ctx_data = static_cast<uint8_t*>(p_link_ctx_storage->p_ctx_data_pool) + idx * p_link_ctx_storage->link_ctx_size;
  return NRF_SUCCESS;
}

}  // extern "C"
