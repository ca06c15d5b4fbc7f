// Security profile B: unauthenticated bonding, and no security parameters from 1 s after boot.
#pragma once

#define DEVICE_NAME "SecTestB"
#define SEC_PARAM_BOND 1
#define SEC_PARAM_MITM 0
#define SEC_PARAM_LESC 1
#define SEC_PARAM_KEYPRESS 0
#define SEC_PARAM_IO_CAPABILITIES BLE_GAP_IO_CAPS_NONE
#define SEC_PARAM_OOB 0
#define SEC_PARAM_MIN_KEY_SIZE 7
#define SEC_PARAM_MAX_KEY_SIZE 16
#define SEC_MITM_RULE 0
#define SEC_LOCK_MS 1000
