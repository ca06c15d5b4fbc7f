// Security profile A: passkey display, MITM required by the signal units' rule.
#pragma once

#include "frame/sec_profile_a.h"

#define DEVICE_NAME "SecTestA"
#define START_BANNER "\r\nSec test A started.\r\n"
#define FRAME_UART_RX_PULLUP 0
#define FRAME_BUTTON_ENABLE_AT_START 0
#define FRAME_HAS_PAIRING_STATE 0
#define FRAME_NUS_RX_MITM 0
#define SEC_MITM_RULE 1
#define SEC_LOCK_MS 0
