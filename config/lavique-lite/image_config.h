// lavique-lite: the reduced cleaning appliance. Security profile B, the pairing-LED blinker.
#pragma once

#include "frame/sec_profile_b.h"

#define DEVICE_NAME "Lavique_Device"
#define START_BANNER "\r\nLavique Device started.\r\n"
#define FRAME_UART_RX_PULLUP 1
#define FRAME_BUTTON_ENABLE_AT_START 1
#define FRAME_HAS_PAIRING_STATE 1
#define FRAME_NUS_RX_MITM 0

// The device services: the buzzer (PWM1 enabled again after each frequency change), and the
// battery on AIN0 sampled every 2 s.
#define PWM_CHANGE_FREQUENCY_ENABLES 1
#define ADC_TIME 2000
#define SAADC_BATTERY_INPUT NRF_SAADC_INPUT_AIN0
