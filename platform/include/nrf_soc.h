// SoftDevice calls for the SoC: sleep and System OFF.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sleeps until an application interrupt has been taken.
uint32_t sd_app_evt_wait(void);
// Enters System OFF: does not return when it succeeds. RAM is lost; what the GPIO has armed
// (pin sense levels) wakes the chip with a reset.
uint32_t sd_power_system_off(void);

#ifdef __cplusplus
}
#endif
