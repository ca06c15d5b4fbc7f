// Advertising: connectable fast advertising every 40 ms without end, the name in the
// advertising data and the NUS UUID in the scan response. The advertising module restarts it
// by itself after every disconnection.
#include <string.h>

#include "app_error.h"
#include "ble_advdata.h"
#include "ble_advertising.h"
#include "ble_nus.h"
#include "frame/frame.h"
#include "frame/frame_internal.h"
#include "nrf_log.h"
#include "peer_manager.h"

#define APP_BLE_CONN_CFG_TAG 1
#define APP_ADV_INTERVAL 64  // 40 ms in units of 0.625 ms
#define APP_ADV_DURATION BLE_GAP_ADV_TIMEOUT_GENERAL_UNLIMITED
// services_init registers the NUS base as the first vendor UUID.
#define NUS_SERVICE_UUID_TYPE BLE_UUID_TYPE_VENDOR_BEGIN

BLE_ADVERTISING_DEF(m_advertising);

static ble_uuid_t m_adv_uuids[] = {{BLE_UUID_NUS_SERVICE, NUS_SERVICE_UUID_TYPE}};

void advertising_init(void) {
  uint32_t err_code;
  ble_advertising_init_t init;

  memset(&init, 0, sizeof(init));
  init.advdata.name_type = BLE_ADVDATA_FULL_NAME;
  init.advdata.include_appearance = false;
  init.advdata.flags = BLE_GAP_ADV_FLAGS_LE_ONLY_GENERAL_DISC_MODE;

  init.srdata.uuids_complete.uuid_cnt = sizeof(m_adv_uuids) / sizeof(m_adv_uuids[0]);
  init.srdata.uuids_complete.p_uuids = m_adv_uuids;

  init.config.ble_adv_fast_enabled = true;
  init.config.ble_adv_fast_interval = APP_ADV_INTERVAL;
  init.config.ble_adv_fast_timeout = APP_ADV_DURATION;
  init.evt_handler = on_adv_evt;
  init.config.ble_adv_on_disconnect_disabled = false;

  err_code = ble_advertising_init(&m_advertising, &init);
  APP_ERROR_CHECK(err_code);

  ble_advertising_conn_cfg_tag_set(&m_advertising, APP_BLE_CONN_CFG_TAG);
}

static void delete_bonds(void) {
  ret_code_t err_code;

  NRF_LOG_INFO("Erase bonds!");

  err_code = pm_peers_delete();
  APP_ERROR_CHECK(err_code);
}

// With erase_bonds, advertising starts only once the peer manager reports the deletion done
// (PM_EVT_PEERS_DELETE_SUCCEEDED in pm_evt_handler).
void advertising_start(bool erase_bonds) {
  if (erase_bonds == true) {
    delete_bonds();
    return;
  }
  uint32_t err_code = ble_advertising_start(&m_advertising, BLE_ADV_MODE_FAST);
  APP_ERROR_CHECK(err_code);
}
