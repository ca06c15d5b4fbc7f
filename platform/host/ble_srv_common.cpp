#include "ble_srv_common.h"

extern "C" {

bool ble_srv_is_notification_enabled(uint8_t const* p_encoded_data) {
  uint16_t v = static_cast<uint16_t>(p_encoded_data[0] | (p_encoded_data[1] << 8));
  return (v & BLE_GATT_HVX_NOTIFICATION_ENABLED) != 0;
}

bool ble_srv_is_indication_enabled(uint8_t const* p_encoded_data) {
  uint16_t v = static_cast<uint16_t>(p_encoded_data[0] | (p_encoded_data[1] << 8));
  return (v & BLE_GATT_HVX_INDICATION_ENABLED) != 0;
}

}  // extern "C"
