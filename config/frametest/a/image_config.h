// The frame's test image with security profile A and the pairing-LED blinker, set up like the
// signal unit: no RX pull-up, the button left off at start-up, an idle step in the main loop.
#pragma once

#include "frame/sec_profile_a.h"

#define DEVICE_NAME "FrameTest_A"
#define START_BANNER "\r\nFrame test A started.\r\n"
#define FRAME_UART_RX_PULLUP 0
#define FRAME_BUTTON_ENABLE_AT_START 0
#define FRAME_HAS_PAIRING_STATE 0
#define FRAME_NUS_RX_MITM 0
