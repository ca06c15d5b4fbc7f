// Encoding of advertising data.
#include "ble_advdata.h"

#include <cstring>
#include <vector>

#include "ble.h"
#include "sim/kernel.h"

using sim::kernel;

namespace {

struct Out {
  uint8_t* buf;
  uint16_t cap;
  uint16_t len = 0;
  bool put(uint8_t type, const uint8_t* data, size_t n) {
    if (n + 2 > 255 || len + n + 2 > cap) return false;
    buf[len++] = static_cast<uint8_t>(n + 1);
    buf[len++] = type;
    if (n) std::memcpy(buf + len, data, n);
    len = static_cast<uint16_t>(len + n);
    return true;
  }
};

uint32_t uuid_list(Out& o, const ble_advdata_uuid_list_t& l, uint8_t type16, uint8_t type128) {
  if (l.uuid_cnt == 0) return NRF_SUCCESS;
  if (!l.p_uuids) return NRF_ERROR_INVALID_PARAM;
  std::vector<uint8_t> u16, u128;
  for (uint16_t i = 0; i < l.uuid_cnt; ++i) {
    uint8_t enc[16];
    uint8_t n = 0;
    uint32_t err = sd_ble_uuid_encode(&l.p_uuids[i], &n, enc);
    if (err != NRF_SUCCESS) return err;
    (n == 2 ? u16 : u128).insert(n == 2 ? u16.end() : u128.end(), enc, enc + n);
  }
  if (!u16.empty() && !o.put(type16, u16.data(), u16.size())) return NRF_ERROR_DATA_SIZE;
  if (!u128.empty() && !o.put(type128, u128.data(), u128.size())) return NRF_ERROR_DATA_SIZE;
  return NRF_SUCCESS;
}

}  // namespace

extern "C" {

ret_code_t ble_advdata_encode(ble_advdata_t const* p_advdata, uint8_t* p_encoded_data, uint16_t* p_len) {
  kernel().call(__func__);
  if (!p_advdata || !p_encoded_data || !p_len) return NRF_ERROR_NULL;
  const ble_advdata_t& a = *p_advdata;
  Out o{p_encoded_data, *p_len};
  *p_len = 0;
  if (a.include_ble_device_addr) {
    ble_gap_addr_t addr;
    uint32_t err = sd_ble_gap_addr_get(&addr);
    if (err != NRF_SUCCESS) return err;
    uint8_t b[7];
    std::memcpy(b, addr.addr, 6);
    b[6] = addr.addr_type == BLE_GAP_ADDR_TYPE_PUBLIC ? 0 : 1;
    if (!o.put(BLE_GAP_AD_TYPE_LE_BLUETOOTH_DEVICE_ADDRESS, b, 7)) return NRF_ERROR_DATA_SIZE;
  }
  if (a.include_appearance) {
    uint16_t ap = 0;
    uint32_t err = sd_ble_gap_appearance_get(&ap);
    if (err != NRF_SUCCESS) return err;
    uint8_t b[2] = {static_cast<uint8_t>(ap), static_cast<uint8_t>(ap >> 8)};
    if (!o.put(BLE_GAP_AD_TYPE_APPEARANCE, b, 2)) return NRF_ERROR_DATA_SIZE;
  }
  if (a.flags) {
    if (!o.put(BLE_GAP_AD_TYPE_FLAGS, &a.flags, 1)) return NRF_ERROR_DATA_SIZE;
  }
  if (a.p_tx_power_level) {
    uint8_t b = static_cast<uint8_t>(*a.p_tx_power_level);
    if (!o.put(BLE_GAP_AD_TYPE_TX_POWER_LEVEL, &b, 1)) return NRF_ERROR_DATA_SIZE;
  }
  uint32_t err = uuid_list(o, a.uuids_more_available, BLE_GAP_AD_TYPE_16BIT_SERVICE_UUID_MORE_AVAILABLE,
                           BLE_GAP_AD_TYPE_128BIT_SERVICE_UUID_MORE_AVAILABLE);
  if (err != NRF_SUCCESS) return err;
  err = uuid_list(o, a.uuids_complete, BLE_GAP_AD_TYPE_16BIT_SERVICE_UUID_COMPLETE,
                  BLE_GAP_AD_TYPE_128BIT_SERVICE_UUID_COMPLETE);
  if (err != NRF_SUCCESS) return err;
  err = uuid_list(o, a.uuids_solicited, BLE_GAP_AD_TYPE_SOLICITED_SERVICE_UUIDS_16BIT,
                  BLE_GAP_AD_TYPE_SOLICITED_SERVICE_UUIDS_128BIT);
  if (err != NRF_SUCCESS) return err;
  if (a.p_slave_conn_int) {
    const ble_advdata_conn_int_t& c = *a.p_slave_conn_int;
    uint8_t b[4] = {static_cast<uint8_t>(c.min_conn_interval), static_cast<uint8_t>(c.min_conn_interval >> 8),
                    static_cast<uint8_t>(c.max_conn_interval), static_cast<uint8_t>(c.max_conn_interval >> 8)};
    if (!o.put(BLE_GAP_AD_TYPE_SLAVE_CONNECTION_INTERVAL_RANGE, b, 4)) return NRF_ERROR_DATA_SIZE;
  }
  if (a.p_manuf_specific_data) {
    const ble_advdata_manuf_data_t& m = *a.p_manuf_specific_data;
    std::vector<uint8_t> b{static_cast<uint8_t>(m.company_identifier), static_cast<uint8_t>(m.company_identifier >> 8)};
    if (m.data.len) b.insert(b.end(), m.data.p_data, m.data.p_data + m.data.len);
    if (!o.put(BLE_GAP_AD_TYPE_MANUFACTURER_SPECIFIC_DATA, b.data(), b.size())) return NRF_ERROR_DATA_SIZE;
  }
  for (uint8_t i = 0; i < a.service_data_count && a.p_service_data_array; ++i) {
    const ble_advdata_service_data_t& s = a.p_service_data_array[i];
    std::vector<uint8_t> b{static_cast<uint8_t>(s.service_uuid), static_cast<uint8_t>(s.service_uuid >> 8)};
    if (s.data.len) b.insert(b.end(), s.data.p_data, s.data.p_data + s.data.len);
    if (!o.put(BLE_GAP_AD_TYPE_SERVICE_DATA, b.data(), b.size())) return NRF_ERROR_DATA_SIZE;
  }
  if (a.name_type != BLE_ADVDATA_NO_NAME) {
    uint8_t name[BLE_GAP_DEVNAME_MAX_LEN];
    uint16_t n = sizeof name;
    uint32_t err = sd_ble_gap_device_name_get(name, &n);
    if (err != NRF_SUCCESS) return err;
    uint8_t type = BLE_GAP_AD_TYPE_COMPLETE_LOCAL_NAME;
    if (a.name_type == BLE_ADVDATA_SHORT_NAME) {
      if (a.short_name_len == 0) return NRF_ERROR_INVALID_PARAM;
      if (a.short_name_len < n) {
        n = a.short_name_len;
        type = BLE_GAP_AD_TYPE_SHORT_LOCAL_NAME;
      }
    }
    if (!o.put(type, name, n)) return NRF_ERROR_DATA_SIZE;
  }
  *p_len = o.len;
  return NRF_SUCCESS;
}

}  // extern "C"
