// The PWM library: up to two square-wave channels on one hardware TIMER instance.
//
// Defined behaviour:
//  - app_pwm_init takes the instance's TIMER (16-bit, interrupt priority 7, the prescaler
//    picked from the period), two PPI channels per PWM channel and the channels' pins, which it
//    drives at their idle (inactive) level: high for APP_PWM_POLARITY_ACTIVE_LOW, low for
//    ACTIVE_HIGH. The instance is then initialised but disabled, every duty 0.
//    NRF_ERROR_INVALID_STATE if it is already initialised or its TIMER is taken;
//    NRF_ERROR_INVALID_PARAM for 0 or more than 2 channels, a pin above 31 (other than
//    APP_PWM_NOPIN) or a period outside 1 to 2,097,120 us; NRF_ERROR_NO_MEM without free PPI
//    channels.
//  - app_pwm_enable starts the timer, every channel at duty 0 (idle level);
//    app_pwm_disable stops it, sets every duty to 0 and returns the pins to their idle level,
//    dropping a ready callback that has not run.
//  - app_pwm_channel_duty_set(instance, channel, percent): NRF_ERROR_INVALID_STATE when the
//    instance is not enabled; NRF_ERROR_BUSY while an earlier change is being applied;
//    NRF_ERROR_INVALID_PARAM for a channel not configured or a duty above 100. A new duty
//    takes effect on the pin at once (the active level for `percent` of each period); the
//    change counts as applied two periods later, when the ready callback runs from the TIMER's
//    interrupt (priority 7, so it waits behind any handler of priority 7 or more urgent). A
//    duty already in force calls the ready callback at once, from the caller.
//  - app_pwm_uninit returns the pins to plain GPIO outputs at their idle level and frees the
//    TIMER and the PPI channels; NRF_ERROR_INVALID_STATE on an instance not initialised.
//  - The ready callback gets the instance's TIMER number.
//  - enable, disable and duty_set on an instance that was never initialised fail the
//    platform's assertion.
// Undefined: changing the period of a running instance (uninit and init it again instead).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "app_util.h"
#include "nrf_drv_timer.h"
#include "sdk_errors.h"

#define APP_PWM_NOPIN 0xFFFFFFFF
#define APP_PWM_CHANNELS_PER_INSTANCE 2

typedef uint8_t app_pwm_duty_t;  // per cent, 0 to 100

typedef enum {
  APP_PWM_POLARITY_ACTIVE_LOW = 0,
  APP_PWM_POLARITY_ACTIVE_HIGH = 1,
} app_pwm_polarity_t;

typedef struct {
  uint32_t pins[APP_PWM_CHANNELS_PER_INSTANCE];
  app_pwm_polarity_t pin_polarity[APP_PWM_CHANNELS_PER_INSTANCE];
  uint8_t num_of_channels;
  uint32_t period_us;
} app_pwm_config_t;

#define APP_PWM_DEFAULT_CONFIG_1CH(period_in_us, pin)                                      \
  {                                                                                      \
    {(uint32_t)(pin), APP_PWM_NOPIN}, {APP_PWM_POLARITY_ACTIVE_LOW, APP_PWM_POLARITY_ACTIVE_LOW}, \
    1, (period_in_us)                                                                    \
  }

#define APP_PWM_DEFAULT_CONFIG_2CH(period_in_us, pin0, pin1)                               \
  {                                                                                      \
    {(uint32_t)(pin0), (uint32_t)(pin1)},                                                \
    {APP_PWM_POLARITY_ACTIVE_LOW, APP_PWM_POLARITY_ACTIVE_LOW}, 2, (period_in_us)        \
  }

typedef void (*app_pwm_callback_t)(uint32_t pwm_id);

// The library's control block; its contents belong to the library.
typedef struct {
  uint8_t state;
} app_pwm_cb_t;

typedef struct {
  app_pwm_cb_t* p_cb;
  nrf_drv_timer_t const* p_timer;
} app_pwm_t;

// A PWM instance `name` on hardware TIMER `num`. The instance record has external linkage when
// an `extern const app_pwm_t name;` declaration precedes it.
#define APP_PWM_INSTANCE(name, num)                                                 \
  static const nrf_drv_timer_t CONCAT_2(name, _timer) = NRF_DRV_TIMER_INSTANCE(num); \
  static app_pwm_cb_t CONCAT_2(name, _cb);                                           \
  const app_pwm_t name = {&CONCAT_2(name, _cb), &CONCAT_2(name, _timer)}

#ifdef __cplusplus
extern "C" {
#endif

ret_code_t app_pwm_init(app_pwm_t const* const p_instance, app_pwm_config_t const* const p_config,
                        app_pwm_callback_t p_ready_callback);
ret_code_t app_pwm_uninit(app_pwm_t const* const p_instance);
void app_pwm_enable(app_pwm_t const* const p_instance);
void app_pwm_disable(app_pwm_t const* const p_instance);
ret_code_t app_pwm_channel_duty_set(app_pwm_t const* const p_instance, uint8_t channel, app_pwm_duty_t duty);
app_pwm_duty_t app_pwm_channel_duty_get(app_pwm_t const* const p_instance, uint8_t channel);
// True while a duty change is being applied.
bool app_pwm_busy_check(app_pwm_t const* const p_instance);

#ifdef __cplusplus
}
#endif
