// Runs the device services on the mailbox's commands, with the product callbacks they need
// recording what they get.
#include <stdint.h>

#include "app_button.h"
#include "app_error.h"
#include "app_timer.h"
#include "devio/battery.h"
#include "devio/button.h"
#include "devio/buzzer.h"
#include "devio_commands.h"
#include "mailbox_fw.h"

extern "C" {
volatile uint32_t btn_count;
volatile uint32_t btn_pin[16];
volatile uint32_t btn_action[16];

volatile uint32_t click_count;
volatile uint32_t click_tick[16];

volatile uint32_t adc_count;
volatile uint32_t adc_which[16];
volatile uint32_t adc_tick[16];
volatile int32_t adc_samples[16][SAMPLES_IN_BUFFER];
}

void app_button_event_handler(uint8_t pin_no, uint8_t button_action) {
  uint32_t i = btn_count;
  if (i < 16) {
    btn_pin[i] = pin_no;
    btn_action[i] = button_action;
  }
  btn_count = i + 1;
}

void ClickCount_timer_handler(void* p_context) {
  (void)p_context;
  uint32_t i = click_count;
  if (i < 16) {
    click_tick[i] = app_timer_cnt_get();
  }
  click_count = i + 1;
}

void saadc_callback(nrfx_saadc_evt_t const* p_event) {
  if (p_event->type != NRFX_SAADC_EVT_DONE) {
    return;
  }
  APP_ERROR_CHECK(nrfx_saadc_buffer_convert(p_event->data.done.p_buffer, SAMPLES_IN_BUFFER));
  uint32_t i = adc_count;
  if (i < 16) {
    adc_which[i] = p_event->data.done.p_buffer == m_buffer_pool[0] ? 0 : 1;
    adc_tick[i] = app_timer_cnt_get();
    for (int k = 0; k < SAMPLES_IN_BUFFER; k++) {
      adc_samples[i][k] = p_event->data.done.p_buffer[k];
    }
  }
  m_adc_evt_counter++;
  adc_count = i + 1;
}

static uint32_t run(uint32_t cmd, volatile uint32_t* a) {
  switch (cmd) {
    case CMD_SETUP:
      APP_ERROR_CHECK(app_timer_init());
      APP_ERROR_CHECK(app_timer_create(&m_ClickCount_timer_id, APP_TIMER_MODE_REPEATED, ClickCount_timer_handler));
      app_buttons_init();
      APP_ERROR_CHECK(app_button_enable());
      return 0;
    case CMD_PWM_INIT:
      pwm_init();
      return 0;
    case CMD_CHANGE_FREQUENCY:
      pwm_change_frequency((uint16_t)a[0]);
      return 0;
    case CMD_TONE:
      pwm_play_buzzer_duration(a[0]);
      return 0;
    case CMD_PWM_ENABLE:
      app_pwm_enable(&PWM1);
      return 0;
    case CMD_DURATION:
      pressed_time = a[0];
      released_time = a[1];
      return app_button_duration();
    case CMD_GENERATOR:
      pressed_duration = a[0];
      app_button_event_generator();
      return pressed_duration;
    case CMD_CLICK_START: {
      uint32_t now = app_timer_cnt_get();
      ClickCount_timers_start();
      return now;
    }
    case CMD_CLICK_STOP:
      ClickCount_timers_stop();
      return 0;
    case CMD_ADC:
      adc_configure();
      return 0;
    case CMD_NOW:
      return app_timer_cnt_get();
    case CMD_DUTY:
      return app_pwm_channel_duty_set(&PWM1, 0, (app_pwm_duty_t)a[0]);
    case CMD_STAMP_AGE:
      return stamp_age(a[0], a[1]);
    default:
      return 0xFFFFFFFF;
  }
}

int main(void) { mailbox_run(run); }
