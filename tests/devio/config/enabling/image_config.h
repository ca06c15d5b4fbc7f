// A signal-unit-like set of the device services: the tone period change ends enabled, the
// battery on AIN1 every 250 ms.
#pragma once

#define BUZZER_PIN 11
#define PWM_CHANGE_FREQUENCY_ENABLES 1
#define ADC_TIME 250
#define SAADC_BATTERY_INPUT NRF_SAADC_INPUT_AIN1
