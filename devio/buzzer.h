// The buzzer: square-wave tones from PWM1 (TIMER1) on BUZZER_PIN, active low, so the pin idles
// high between tones.
#pragma once

#include <stdint.h>

#include "app_pwm.h"

extern const app_pwm_t PWM1;

// PWM1 at 1500 us, enabled at duty 0 (silent); fatal on error.
void pwm_init(void);
// PWM1 torn down and set up again with a period of `period_us` microseconds (a period, not a
// frequency); enabled afterwards or not as the image's PWM_CHANGE_FREQUENCY_ENABLES says.
// Only in the images that link devio/buzzer_frequency.cpp.
void pwm_change_frequency(uint16_t period_us);
// One tone of `duration` ms at the current period, a busy wait; returns with PWM1 disabled.
// Silent (but as long) when PWM1 is not enabled.
void pwm_play_buzzer_duration(uint32_t duration);
void pwm_ready_callback(uint32_t pwm_id);

// app_pwm_init of PWM1 with the buzzer's one-channel configuration; fatal on error.
void pwm_buzzer_setup(uint16_t period_us);
