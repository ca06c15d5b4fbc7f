// The stack's GATT client calls a peripheral makes.
#include "ble_gattc.h"

#include "sim/softdevice.h"

using sim::sd::SdCall;
using sim::sd::stack;

extern "C" {

uint32_t sd_ble_gattc_exchange_mtu_request(uint16_t conn_handle, uint16_t client_rx_mtu) {
  SdCall c(__func__);
  sim::sd::Stack& s = stack();
  if (!s.ble_enabled) return BLE_ERROR_NOT_ENABLED;
  if (!sim::sd::link_valid(conn_handle)) return BLE_ERROR_INVALID_CONN_HANDLE;
  if (client_rx_mtu < BLE_GATT_ATT_MTU_DEFAULT || client_rx_mtu > s.cfg.att_mtu) return NRF_ERROR_INVALID_PARAM;
  sim::sd::Link& l = s.link;
  if (l.mtu_request_pending) return NRF_ERROR_BUSY;
  if (l.mtu_request_sent) return NRF_ERROR_INVALID_STATE;
  // After the central's exchange the device's own request carries the MTU it answered with.
  if (l.mtu_replied && client_rx_mtu != l.mtu_replied) return NRF_ERROR_INVALID_PARAM;
  l.mtu_request_sent = true;
  l.mtu_request_pending = true;
  l.mtu_requested = client_rx_mtu;
  sim::sd::send_att({0x02, static_cast<uint8_t>(client_rx_mtu), static_cast<uint8_t>(client_rx_mtu >> 8)});
  return NRF_SUCCESS;
}

}  // extern "C"
