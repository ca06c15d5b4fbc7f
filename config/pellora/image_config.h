// pellora: advertised as "Lavique_Device"; pellora-dk is the same program under another name.
#pragma once

#include "frame/sec_profile_b.h"

#ifndef DEVICE_NAME
#define DEVICE_NAME "Lavique_Device"
#endif
#define START_BANNER "\r\nDevice started.\r\n"
#define FRAME_UART_RX_PULLUP 1
#define FRAME_BUTTON_ENABLE_AT_START 1
#define FRAME_HAS_PAIRING_STATE 1
#define FRAME_NUS_RX_MITM 0
