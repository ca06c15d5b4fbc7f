// A cleaning-appliance-like set of the device services: the tone period change leaves PWM1
// disabled, the battery on AIN0 every 2000 ms.
#pragma once

#define BUZZER_PIN 25
#define PWM_CHANGE_FREQUENCY_ENABLES 0
#define ADC_TIME 2000
#define SAADC_BATTERY_INPUT NRF_SAADC_INPUT_AIN0
