// The images' configuration with an attribute table the stack has no RAM for below the linked
// application RAM start.
#pragma once

#include_next "sdk_config.h"

#undef NRF_SDH_BLE_GATTS_ATTR_TAB_SIZE
#define NRF_SDH_BLE_GATTS_ATTR_TAB_SIZE 2048
