// The images' configuration with an event length the stack refuses.
#pragma once

#include_next "sdk_config.h"

#undef NRF_SDH_BLE_GAP_EVENT_LENGTH
#define NRF_SDH_BLE_GAP_EVENT_LENGTH 1
