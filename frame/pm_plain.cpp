// The plain peer-manager callback: the platform's standard handling and bond-storage upkeep.
// It ends no link on a security failure and answers no configuration or parameter request,
// so a bonded central that asks to pair again is refused.
#include "frame/frame.h"
#include "peer_manager.h"
#include "peer_manager_handler.h"

void pm_evt_handler(pm_evt_t const* p_evt) {
  pm_handler_on_pm_evt(p_evt);
  pm_handler_flash_clean(p_evt);

  if (p_evt->evt_id == PM_EVT_PEERS_DELETE_SUCCEEDED) {
    advertising_start(false);
  }
}
