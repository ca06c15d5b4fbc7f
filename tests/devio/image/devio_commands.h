// The device services' test image commands (shared by the image and its tests).
#pragma once

enum DevioCommand {
  CMD_SETUP = 1,        // application timer, click-window timer, button set-up and enable
  CMD_PWM_INIT,
  CMD_CHANGE_FREQUENCY,  // period us
  CMD_TONE,              // ms
  CMD_PWM_ENABLE,
  CMD_DURATION,          // pressed_time, released_time: app_button_duration()
  CMD_GENERATOR,         // pressed_duration before the stub generator: the value after it
  CMD_CLICK_START,       // the RTC counter when it starts
  CMD_CLICK_STOP,
  CMD_ADC,
  CMD_NOW,               // the RTC counter
  CMD_DUTY,              // per cent on PWM1's channel: app_pwm_channel_duty_set's result
  CMD_STAMP_AGE,         // from_ticks, to_ticks: stamp_age()
};
