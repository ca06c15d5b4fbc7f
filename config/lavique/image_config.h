// lavique: the cleaning appliance. Security profile B, plain advertising (no blinker).
#pragma once

#include "frame/sec_profile_b.h"

#define DEVICE_NAME "Lavique_Device"
#define START_BANNER "\r\nLavique Device started.\r\n"
#define FRAME_UART_RX_PULLUP 1
#define FRAME_BUTTON_ENABLE_AT_START 1
#define FRAME_HAS_PAIRING_STATE 1
#define FRAME_NUS_RX_MITM 0

// The device services: the buzzer, and the battery on AIN0 sampled every 2 s. Here
// pwm_change_frequency leaves PWM1 disabled; the application enables it right before the tone.
#define PWM_CHANGE_FREQUENCY_ENABLES 0
#define ADC_TIME 2000
#define SAADC_BATTERY_INPUT NRF_SAADC_INPUT_AIN0
