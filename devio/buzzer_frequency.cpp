// Changing the buzzer's tone period.
#include "devio/buzzer.h"
#include "devio/devio_config.h"

#ifndef PWM_CHANGE_FREQUENCY_ENABLES
#error "image_config.h: PWM_CHANGE_FREQUENCY_ENABLES missing"
#endif

// The instance is rebuilt even for an unchanged period: app_pwm has no way to change the
// period of a running instance.
void pwm_change_frequency(uint16_t period_us) {
  app_pwm_disable(&PWM1);
  (void)app_pwm_uninit(&PWM1);
  pwm_buzzer_setup(period_us);
  if (PWM_CHANGE_FREQUENCY_ENABLES) {
    app_pwm_enable(&PWM1);
  }
}
