// Security profile B: bonding without MITM protection (Just Works). The images with this
// profile set the parameters to none from their first main-loop pass on, so it is in force only
// during start-up.
#pragma once

#include "ble_gap.h"

#define SEC_PARAM_BOND 1
#define SEC_PARAM_MITM 0
#define SEC_PARAM_LESC 1
#define SEC_PARAM_KEYPRESS 0
#define SEC_PARAM_IO_CAPABILITIES BLE_GAP_IO_CAPS_NONE
#define SEC_PARAM_OOB 0
#define SEC_PARAM_MIN_KEY_SIZE 7
#define SEC_PARAM_MAX_KEY_SIZE 16
