// The buzzer's PWM instance and its tones.
#include "devio/buzzer.h"

#include "app_error.h"
#include "devio/devio_config.h"
#include "nrf_delay.h"
#include "nrf_log.h"

#ifndef BUZZER_PIN
#error "image_config.h: BUZZER_PIN missing"
#endif

APP_PWM_INSTANCE(PWM1, 1);

// Set when a duty change has taken effect; kept for debugging, nothing waits for it.
static volatile bool ready_flag;

void pwm_ready_callback(uint32_t pwm_id) {
  (void)pwm_id;
  NRF_LOG_INFO("pwm_ready_callback =>");
  ready_flag = true;
}

void pwm_buzzer_setup(uint16_t period_us) {
  app_pwm_config_t pwm1_cfg = APP_PWM_DEFAULT_CONFIG_1CH(period_us, BUZZER_PIN);
  pwm1_cfg.pin_polarity[0] = APP_PWM_POLARITY_ACTIVE_LOW;
  ret_code_t err_code = app_pwm_init(&PWM1, &pwm1_cfg, pwm_ready_callback);
  APP_ERROR_CHECK(err_code);
}

void pwm_init(void) {
  pwm_buzzer_setup(1500);
  app_pwm_enable(&PWM1);
}

void pwm_play_buzzer_duration(uint32_t duration) {
  NRF_LOG_INFO("pwm_play_buzzer_duration =>");
  ready_flag = false;
  // BUSY only while an earlier duty change is still being applied; any other result ends the
  // wait, and a refused duty (PWM1 not enabled) gives a silent wait of the same length.
  while (app_pwm_channel_duty_set(&PWM1, 0, 50) == NRF_ERROR_BUSY) {
  }
  nrf_delay_ms(duration);
  app_pwm_disable(&PWM1);
}
