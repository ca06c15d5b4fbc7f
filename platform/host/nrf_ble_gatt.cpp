// The GATT module: ATT MTU and data length of every link.
#include "nrf_ble_gatt.h"

#include <algorithm>

#include "ble_conn_state.h"
#include "sim/kernel.h"

using sim::kernel;

namespace {

nrf_ble_gatt_link_t* link_of(nrf_ble_gatt_t* p, uint16_t conn_handle) {
  // One link: index 0 whenever the handle is valid.
  if (conn_handle == BLE_CONN_HANDLE_INVALID || NRF_BLE_GATT_LINK_COUNT == 0) return nullptr;
  return &p->links[0];
}

void report_mtu(nrf_ble_gatt_t* p, uint16_t conn_handle, uint16_t effective) {
  if (!p->evt_handler) return;
  nrf_ble_gatt_evt_t e{};
  e.evt_id = NRF_BLE_GATT_EVT_ATT_MTU_UPDATED;
  e.conn_handle = conn_handle;
  e.params.att_mtu_effective = effective;
  p->evt_handler(p, &e);
}

void on_connected(nrf_ble_gatt_t* p, const ble_gap_evt_t& g) {
  nrf_ble_gatt_link_t* l = link_of(p, g.conn_handle);
  if (!l) return;
  *l = nrf_ble_gatt_link_t{};
  l->att_mtu_desired = g.params.connected.role == BLE_GAP_ROLE_CENTRAL ? p->att_mtu_desired_central
                                                                         : p->att_mtu_desired_periph;
  l->att_mtu_effective = BLE_GATT_ATT_MTU_DEFAULT;
  l->data_length_desired = p->data_length;
  l->data_length_effective = 27;
  if (l->att_mtu_desired > BLE_GATT_ATT_MTU_DEFAULT) {
    uint32_t err = sd_ble_gattc_exchange_mtu_request(g.conn_handle, l->att_mtu_desired);
    if (err == NRF_SUCCESS) {
      l->att_mtu_exchange_requested = true;
    } else if (err == NRF_ERROR_BUSY) {
      l->att_mtu_exchange_pending = true;
    }
  }
  if (p->data_length > 27) {
    ble_gap_data_length_params_t dl{p->data_length, p->data_length, BLE_GAP_DATA_LENGTH_AUTO, BLE_GAP_DATA_LENGTH_AUTO};
    (void)sd_ble_gap_data_length_update(g.conn_handle, &dl, nullptr);
  }
}

}  // namespace

extern "C" {

ret_code_t nrf_ble_gatt_init(nrf_ble_gatt_t* p_gatt, nrf_ble_gatt_evt_handler_t evt_handler) {
  kernel().call(__func__);
  if (!p_gatt) return NRF_ERROR_NULL;
  p_gatt->evt_handler = evt_handler;
  p_gatt->att_mtu_desired_periph = NRF_SDH_BLE_GATT_MAX_MTU_SIZE;
  p_gatt->att_mtu_desired_central = NRF_SDH_BLE_GATT_MAX_MTU_SIZE;
  p_gatt->data_length = NRF_SDH_BLE_GAP_DATA_LENGTH;
  for (nrf_ble_gatt_link_t& l : p_gatt->links) {
    l = nrf_ble_gatt_link_t{};
    l.att_mtu_effective = BLE_GATT_ATT_MTU_DEFAULT;
  }
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t nrf_ble_gatt_att_mtu_periph_set(nrf_ble_gatt_t* p_gatt, uint16_t desired_mtu) {
  kernel().call(__func__);
  if (!p_gatt) return NRF_ERROR_NULL;
  if (desired_mtu < BLE_GATT_ATT_MTU_DEFAULT || desired_mtu > NRF_SDH_BLE_GATT_MAX_MTU_SIZE) return NRF_ERROR_INVALID_PARAM;
  p_gatt->att_mtu_desired_periph = desired_mtu;
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t nrf_ble_gatt_att_mtu_central_set(nrf_ble_gatt_t* p_gatt, uint16_t desired_mtu) {
  kernel().call(__func__);
  if (!p_gatt) return NRF_ERROR_NULL;
  if (desired_mtu < BLE_GATT_ATT_MTU_DEFAULT || desired_mtu > NRF_SDH_BLE_GATT_MAX_MTU_SIZE) return NRF_ERROR_INVALID_PARAM;
  p_gatt->att_mtu_desired_central = desired_mtu;
  return NRF_SUCCESS;
}

ret_code_t nrf_ble_gatt_data_length_set(nrf_ble_gatt_t* p_gatt, uint16_t conn_handle, uint8_t data_length) {
  kernel().call(__func__);
  if (!p_gatt) return NRF_ERROR_NULL;
  if (data_length < 27 || data_length > 251) return NRF_ERROR_INVALID_PARAM;
  if (conn_handle == BLE_CONN_HANDLE_INVALID) {
    p_gatt->data_length = data_length;
    return NRF_SUCCESS;
  }
  nrf_ble_gatt_link_t* l = link_of(p_gatt, conn_handle);
  if (!l) return NRF_ERROR_INVALID_PARAM;
  l->data_length_desired = data_length;
  ble_gap_data_length_params_t dl{data_length, data_length, BLE_GAP_DATA_LENGTH_AUTO, BLE_GAP_DATA_LENGTH_AUTO};
  return sd_ble_gap_data_length_update(conn_handle, &dl, nullptr);
}

uint16_t nrf_ble_gatt_eff_mtu_get(nrf_ble_gatt_t const* p_gatt, uint16_t conn_handle) {
  kernel().call(__func__);
  if (!p_gatt || conn_handle == BLE_CONN_HANDLE_INVALID) return 0;
  return p_gatt->links[0].att_mtu_effective;
}

void nrf_ble_gatt_on_ble_evt(ble_evt_t const* p_ble_evt, void* p_context) {
  auto* p = static_cast<nrf_ble_gatt_t*>(p_context);
  if (!p) return;
  uint16_t conn = p_ble_evt->evt.gap_evt.conn_handle;
  switch (p_ble_evt->header.evt_id) {
    case BLE_GAP_EVT_CONNECTED:
      on_connected(p, p_ble_evt->evt.gap_evt);
      break;
    case BLE_GAP_EVT_DISCONNECTED:
      if (nrf_ble_gatt_link_t* l = link_of(p, conn)) {
        *l = nrf_ble_gatt_link_t{};
        l->att_mtu_effective = BLE_GATT_ATT_MTU_DEFAULT;
      }
      break;
    case BLE_GATTC_EVT_EXCHANGE_MTU_RSP: {
      nrf_ble_gatt_link_t* l = link_of(p, conn);
      if (!l) break;
      uint16_t server = p_ble_evt->evt.gattc_evt.params.exchange_mtu_rsp.server_rx_mtu;
      l->att_mtu_exchange_requested = false;
      if (l->att_mtu_exchanged) break;
      // An Error Response leaves the link's MTU to an exchange the central may start.
      l->att_mtu_exchanged = p_ble_evt->evt.gattc_evt.gatt_status == BLE_GATT_STATUS_SUCCESS;
      l->att_mtu_effective = std::max<uint16_t>(BLE_GATT_ATT_MTU_DEFAULT, std::min(l->att_mtu_desired, server));
      report_mtu(p, conn, l->att_mtu_effective);
      break;
    }
    case BLE_GATTS_EVT_EXCHANGE_MTU_REQUEST: {
      nrf_ble_gatt_link_t* l = link_of(p, conn);
      if (!l) break;
      uint16_t client = p_ble_evt->evt.gatts_evt.params.exchange_mtu_request.client_rx_mtu;
      uint16_t desired = l->att_mtu_desired ? l->att_mtu_desired : p->att_mtu_desired_periph;
      (void)sd_ble_gatts_exchange_mtu_reply(conn, desired);
      if (l->att_mtu_exchanged) break;
      l->att_mtu_exchanged = true;
      l->att_mtu_effective = std::max<uint16_t>(BLE_GATT_ATT_MTU_DEFAULT, std::min(desired, client));
      report_mtu(p, conn, l->att_mtu_effective);
      break;
    }
    case BLE_GAP_EVT_DATA_LENGTH_UPDATE: {
      nrf_ble_gatt_link_t* l = link_of(p, conn);
      if (!l) break;
      uint16_t tx = p_ble_evt->evt.gap_evt.params.data_length_update.effective_params.max_tx_octets;
      l->data_length_effective = static_cast<uint8_t>(tx);
      if (p->evt_handler) {
        nrf_ble_gatt_evt_t e{};
        e.evt_id = NRF_BLE_GATT_EVT_DATA_LENGTH_UPDATED;
        e.conn_handle = conn;
        e.params.data_length = static_cast<uint8_t>(tx);
        p->evt_handler(p, &e);
      }
      break;
    }
    case BLE_GAP_EVT_DATA_LENGTH_UPDATE_REQUEST: {
      nrf_ble_gatt_link_t* l = link_of(p, conn);
      if (!l) break;
      ble_gap_data_length_params_t dl{l->data_length_desired, l->data_length_desired, BLE_GAP_DATA_LENGTH_AUTO,
                                      BLE_GAP_DATA_LENGTH_AUTO};
      (void)sd_ble_gap_data_length_update(conn, &dl, nullptr);
      break;
    }
    default: {
      // An exchange that found the stack busy at the connection goes out with the next event.
      nrf_ble_gatt_link_t* l = link_of(p, conn);
      if (l && l->att_mtu_exchange_pending && ble_conn_state_valid(conn)) {
        if (sd_ble_gattc_exchange_mtu_request(conn, l->att_mtu_desired) != NRF_ERROR_BUSY) {
          l->att_mtu_exchange_pending = false;
          l->att_mtu_exchange_requested = true;
        }
      }
      break;
    }
  }
}

}  // extern "C"
