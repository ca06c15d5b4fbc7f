// corvane: the signal unit with its accelerometer, battery display and crash alarm.
#pragma once

#include "frame/sec_profile_a.h"

#define DEVICE_NAME "Corvane"
#define START_BANNER "\r\nUART started.\r\n"
#define FRAME_UART_RX_PULLUP 0
#define FRAME_BUTTON_ENABLE_AT_START 1
#define FRAME_HAS_PAIRING_STATE 1
#define FRAME_NUS_RX_MITM 1

// The device services.
#define PWM_CHANGE_FREQUENCY_ENABLES 1
#define ADC_TIME 250
#define SAADC_BATTERY_INPUT NRF_SAADC_INPUT_AIN1
