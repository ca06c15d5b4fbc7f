// Drives the platform's button, PWM, SAADC/TIMER/PPI and TWI calls on the mailbox's commands
// and records what their callbacks see, for the peripheral models' tests.
#include <stdint.h>
#include <string.h>

#include "app_button.h"
#include "app_error.h"
#include "app_pwm.h"
#include "app_timer.h"
#include "mailbox_fw.h"
#include "nrf_delay.h"
#include "nrf_drv_ppi.h"
#include "nrf_drv_saadc.h"
#include "nrf_drv_timer.h"
#include "nrf_drv_twi.h"
#include "nrf_soc.h"
#include "periph_commands.h"

extern "C" {
// Button reports: pin, action and RTC tick of each.
volatile uint32_t btn_count;
volatile uint32_t btn_pin[64];
volatile uint32_t btn_action[64];
volatile uint32_t btn_tick[64];

// PWM ready callbacks.
volatile uint32_t pwm_ready_count;
volatile uint32_t pwm_ready_id;

// SAADC buffers reported: which of the two and their samples.
nrf_saadc_value_t saadc_pool[2][4];
volatile uint32_t saadc_count;
volatile uint32_t saadc_which[32];
volatile uint32_t saadc_tick[32];
volatile int32_t saadc_first_sample[32];

// TWI events, and how many had arrived when the starting call returned.
volatile uint32_t twi_count;
volatile uint32_t twi_type[32];
volatile uint32_t twi_xfer[32];
volatile uint32_t twi_count_at_return;
uint8_t twi_rx[16];
uint8_t twi_tx[16];
}

APP_PWM_INSTANCE(PWM_T, 1);
APP_PWM_INSTANCE(PWM_NEVER, 2);
APP_TIMER_DEF(m_rtc_job);

static const nrf_drv_timer_t m_timer = NRF_DRV_TIMER_INSTANCE(2);
static const nrf_drv_twi_t m_twi = NRF_DRV_TWI_INSTANCE(0);
static volatile bool m_requeue = true;
static volatile uint32_t m_job_ms;

static void button_handler(uint8_t pin_no, uint8_t button_action) {
  uint32_t i = btn_count;
  if (i < 64) {
    btn_pin[i] = pin_no;
    btn_action[i] = button_action;
    btn_tick[i] = app_timer_cnt_get();
  }
  btn_count = i + 1;
}

static const app_button_cfg_t m_buttons[] = {
    {13, APP_BUTTON_ACTIVE_LOW, NRF_GPIO_PIN_PULLUP, button_handler},
};

static void pwm_ready(uint32_t pwm_id) {
  pwm_ready_id = pwm_id;
  pwm_ready_count = pwm_ready_count + 1;
}

// A tone played from the RTC1 interrupt: the PWM's ready interrupt (priority 7) cannot run
// before it ends.
static void rtc_job(void* p_context) {
  (void)p_context;
  (void)app_pwm_channel_duty_set(&PWM_T, 0, 50);
  nrf_delay_ms(m_job_ms);
  app_pwm_disable(&PWM_T);
}

static void saadc_handler(nrfx_saadc_evt_t const* p_event) {
  if (p_event->type != NRFX_SAADC_EVT_DONE) {
    return;
  }
  uint32_t i = saadc_count;
  if (i < 32) {
    saadc_which[i] = p_event->data.done.p_buffer == saadc_pool[0] ? 0 : 1;
    saadc_tick[i] = app_timer_cnt_get();
    saadc_first_sample[i] = p_event->data.done.p_buffer[0];
  }
  saadc_count = i + 1;
  if (m_requeue) {
    APP_ERROR_CHECK(nrfx_saadc_buffer_convert(p_event->data.done.p_buffer, p_event->data.done.size));
  }
}

static void timer_handler(nrf_timer_event_t event_type, void* p_context) {
  (void)event_type;
  (void)p_context;
}

static void twi_handler(nrf_drv_twi_evt_t const* p_event, void* p_context) {
  (void)p_context;
  uint32_t i = twi_count;
  if (i < 32) {
    twi_type[i] = p_event->type;
    twi_xfer[i] = p_event->xfer_desc.type;
  }
  twi_count = i + 1;
}

// The battery chain with a chosen wiring: args period ms, input, wiring, buffer size.
static uint32_t saadc_chain(volatile uint32_t* a) {
  nrf_saadc_channel_config_t ch = NRF_DRV_SAADC_DEFAULT_CHANNEL_CONFIG_SE(a[1]);
  uint32_t err = nrf_drv_saadc_init(NULL, saadc_handler);
  if (err == NRF_SUCCESS) err = nrfx_saadc_channel_init(0, &ch);
  if (err == NRF_SUCCESS) err = nrfx_saadc_buffer_convert(saadc_pool[0], (uint16_t)a[3]);
  if (err == NRF_SUCCESS) err = nrfx_saadc_buffer_convert(saadc_pool[1], (uint16_t)a[3]);
  if (err != NRF_SUCCESS) return err;

  nrf_drv_timer_config_t cfg = NRF_DRV_TIMER_DEFAULT_CONFIG;
  cfg.bit_width = NRF_TIMER_BIT_WIDTH_32;
  err = nrfx_timer_init(&m_timer, &cfg, timer_handler);
  if (err != NRF_SUCCESS) return err;
  nrfx_timer_extended_compare(&m_timer, NRF_TIMER_CC_CHANNEL0, nrfx_timer_ms_to_ticks(&m_timer, a[0]),
                              NRF_TIMER_SHORT_COMPARE0_CLEAR_MASK, false);
  nrfx_timer_enable(&m_timer);

  uint32_t eep = nrfx_timer_compare_event_address_get(&m_timer, NRF_TIMER_CC_CHANNEL0);
  uint32_t tep = nrfx_saadc_sample_task_get();
  if (a[2] == WIRE_COMPARE1) eep = nrfx_timer_compare_event_address_get(&m_timer, NRF_TIMER_CC_CHANNEL1);
  if (a[2] == WIRE_START_TASK) tep = NRF_SAADC_BASE + NRF_SAADC_TASK_START;
  nrf_ppi_channel_t ppi;
  err = nrfx_ppi_channel_alloc(&ppi);
  if (err == NRF_SUCCESS) err = nrfx_ppi_channel_assign(ppi, eep, tep);
  if (err == NRF_SUCCESS && a[2] != WIRE_NOT_ENABLED) err = nrfx_ppi_channel_enable(ppi);
  return err;
}

// The fault the DMA model exists to show: the TWIM still reads these bytes after the frame
// that held them has returned, if the transfer outlives this call.
static __attribute__((noinline)) uint32_t twi_tx_from_stack(volatile uint32_t* a) {
  uint8_t bytes[6];
  for (uint32_t i = 0; i < a[1] && i < 6; i++) bytes[i] = (uint8_t)a[2 + i];
  return nrf_drv_twi_tx(&m_twi, (uint8_t)a[0], bytes, (uint8_t)a[1], false);
}

static uint32_t twi_start(uint32_t kind, volatile uint32_t* a) {
  twi_count_at_return = 0;
  uint32_t err;
  if (kind == CMD_TWI_TX) {
    for (uint32_t i = 0; i < a[1] && i < 6; i++) twi_tx[i] = (uint8_t)a[2 + i];
    err = nrf_drv_twi_tx(&m_twi, (uint8_t)a[0], twi_tx, (uint8_t)a[1], false);
  } else if (kind == CMD_TWI_TX_FROM_STACK) {
    err = twi_tx_from_stack(a);
  } else {
    memset(twi_rx, 0, sizeof(twi_rx));
    err = nrf_drv_twi_rx(&m_twi, (uint8_t)a[0], twi_rx, (uint8_t)a[1]);
  }
  twi_count_at_return = twi_count;
  return err;
}

static uint32_t run(uint32_t cmd, volatile uint32_t* a) {
  switch (cmd) {
    case CMD_BTN_INIT: {
      uint32_t err = app_timer_init();
      if (err == NRF_SUCCESS) err = app_timer_create(&m_rtc_job, APP_TIMER_MODE_SINGLE_SHOT, rtc_job);
      if (err == NRF_SUCCESS) err = app_button_init(m_buttons, 1, a[0]);
      return err;
    }
    case CMD_BTN_ENABLE:
      return app_button_enable();
    case CMD_BTN_DISABLE:
      return app_button_disable();
    case CMD_SYSTEM_OFF:
      return sd_power_system_off();
    case CMD_DELAY:
      nrf_delay_ms(a[0]);
      return 0;
    case CMD_PWM_INIT: {
      app_pwm_config_t cfg = APP_PWM_DEFAULT_CONFIG_1CH(a[0], a[1]);
      cfg.pin_polarity[0] = (app_pwm_polarity_t)a[2];
      return app_pwm_init(&PWM_T, &cfg, pwm_ready);
    }
    case CMD_PWM_ENABLE:
      app_pwm_enable(&PWM_T);
      return 0;
    case CMD_PWM_DISABLE:
      app_pwm_disable(&PWM_T);
      return 0;
    case CMD_PWM_UNINIT:
      return app_pwm_uninit(&PWM_T);
    case CMD_PWM_DUTY:
      return app_pwm_channel_duty_set(&PWM_T, (uint8_t)a[0], (app_pwm_duty_t)a[1]);
    case CMD_PWM_DUTY_TWICE: {
      (void)app_pwm_channel_duty_set(&PWM_T, 0, (app_pwm_duty_t)a[0]);
      return app_pwm_channel_duty_set(&PWM_T, 0, (app_pwm_duty_t)a[1]);
    }
    case CMD_PWM_TONE_IN_RTC:
      m_job_ms = a[0];
      return app_timer_start(m_rtc_job, 5, NULL);
    case CMD_PWM_ENABLE_NEVER_INITIALISED:
      app_pwm_enable(&PWM_NEVER);
      return 0;
    case CMD_SAADC_CHAIN:
      m_requeue = a[4] == 0;
      return saadc_chain(a);
    case CMD_SAADC_CONVERT_THIRD: {
      static nrf_saadc_value_t third[4];
      return nrfx_saadc_buffer_convert(third, 4);
    }
    case CMD_TWI_INIT:
    case CMD_TWI_INIT_AT_PRIORITY: {
      bool at = cmd == CMD_TWI_INIT_AT_PRIORITY;
      const nrf_drv_twi_config_t cfg = {27, 26, NRF_DRV_TWI_FREQ_400K, at ? (uint8_t)a[0] : (uint8_t)2, false, false};
      uint32_t err = nrf_drv_twi_init(&m_twi, &cfg, (at || a[0]) ? twi_handler : NULL, NULL);
      if (err == NRF_SUCCESS) nrf_drv_twi_enable(&m_twi);
      return err;
    }
    case CMD_TWI_TX:
    case CMD_TWI_TX_FROM_STACK:
    case CMD_TWI_RX:
      return twi_start(cmd, a);
    case CMD_TWI_DISABLE:
      nrf_drv_twi_disable(&m_twi);
      return 0;
    case CMD_NOW:
      return app_timer_cnt_get();
    default:
      return 0xFFFFFFFF;
  }
}

int main(void) { mailbox_run(run); }
