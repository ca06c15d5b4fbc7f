// The keys that the device services read from the image's configuration header
// (image_config.h) or its board header (board.h), whichever defines them, once. Each file of
// devio/ checks the keys it needs, so a key is required exactly in the images that link the
// file; a missing one stops the build rather than taking a silent default.
//
//   BUTTON_1                      devio/button.cpp: the button's pin
//   BUZZER_PIN                    devio/buzzer.cpp: the buzzer's pin (PWM1 channel 0)
//   PWM_CHANGE_FREQUENCY_ENABLES  devio/buzzer_frequency.cpp:
//                                 1: pwm_change_frequency ends with PWM1 enabled at duty 0
//                                 0: it leaves PWM1 initialised but disabled (the caller
//                                    enables it before each tone)
//   ADC_TIME                      devio/battery.cpp: milliseconds between two battery samples
//   SAADC_BATTERY_INPUT           devio/battery.cpp: the SAADC input of the battery
//                                 (NRF_SAADC_INPUT_AIN0 ...)
//
// Which services an image has is the choice of the files it links (devio/devio.cmake).
#pragma once

#include "board.h"
#include "image_config.h"
