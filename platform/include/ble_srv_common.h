// Helpers shared by the services.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"

typedef enum {
  SEC_NO_ACCESS = 0,
  SEC_OPEN = 1,
  SEC_JUST_WORKS = 2,
  SEC_MITM = 3,
  SEC_SIGNED = 4,
  SEC_SIGNED_MITM = 5,
} security_req_t;

#define BLE_CCCD_VALUE_LEN 2
#define BLE_GATT_HVX_NOTIFICATION_ENABLED 0x0001
#define BLE_GATT_HVX_INDICATION_ENABLED 0x0002

#ifdef __cplusplus
extern "C" {
#endif

// From the two bytes of a CCCD value (least significant first).
bool ble_srv_is_notification_enabled(uint8_t const* p_encoded_data);
bool ble_srv_is_indication_enabled(uint8_t const* p_encoded_data);

#ifdef __cplusplus
}
#endif
