// Security profile B: unauthenticated bonding, and no security parameters from 1 s after boot.
#pragma once

#include "frame/sec_profile_b.h"

#define DEVICE_NAME "SecTestB"
#define START_BANNER "\r\nSec test B started.\r\n"
#define FRAME_UART_RX_PULLUP 1
#define FRAME_BUTTON_ENABLE_AT_START 0
#define FRAME_HAS_PAIRING_STATE 1
#define FRAME_NUS_RX_MITM 0
#define SEC_MITM_RULE 0
#define SEC_LOCK_MS 1000
