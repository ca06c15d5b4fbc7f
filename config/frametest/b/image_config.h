// The frame's test image with security profile B and the plain advertising callback, set up
// like the cleaning appliance and pellora: RX pull-up, the button on from start-up, a main loop
// that sets the security parameters to none on every pass.
#pragma once

#include "frame/sec_profile_b.h"

#define DEVICE_NAME "FrameTest_Device"
#define START_BANNER "\r\nFrame test B started.\r\n"
#define FRAME_UART_RX_PULLUP 1
#define FRAME_BUTTON_ENABLE_AT_START 1
#define FRAME_HAS_PAIRING_STATE 1
#define FRAME_NUS_RX_MITM 0
