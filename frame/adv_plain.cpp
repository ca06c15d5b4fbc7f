// The advertising callback of the images without a pairing LED.
#include "ble_advertising.h"
#include "frame/frame.h"
#include "frame/frame_internal.h"

void on_adv_evt(ble_adv_evt_t ble_adv_evt) {
  switch (ble_adv_evt) {
    case BLE_ADV_EVT_IDLE:
      sleep_mode_enter();
      break;
    default:
      break;
  }
}
