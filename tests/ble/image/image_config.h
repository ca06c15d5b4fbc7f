// The BLE test image: the frame with security profile B, an RX pull-up and the button left off.
#pragma once

#include "frame/sec_profile_b.h"

#define DEVICE_NAME "BleTest"
#define START_BANNER "\r\nBLE test started.\r\n"
#define FRAME_UART_RX_PULLUP 1
#define FRAME_BUTTON_ENABLE_AT_START 0
#define FRAME_HAS_PAIRING_STATE 1
#define FRAME_NUS_RX_MITM 0
