// corvane-lite: the reduced signal unit. Its button works only while a central is connected,
// so the frame leaves it off at start-up.
#pragma once

#include "frame/sec_profile_a.h"

#define DEVICE_NAME "Corvane"
#define START_BANNER "\r\nUART started.\r\n"
#define FRAME_UART_RX_PULLUP 0
#define FRAME_BUTTON_ENABLE_AT_START 0
#define FRAME_HAS_PAIRING_STATE 0
#define FRAME_NUS_RX_MITM 1
