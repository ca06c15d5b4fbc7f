// The corvane signal unit: left and right sweeps, the centre blink and the crash alarm on a row
// of five LEDs, switched by the app; the battery level on the LEDs and to the app; the button's
// disconnect and power-off gestures with a hold counter; the accelerometer's three axes to the
// app on every pass of the main loop.
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "app_button.h"
#include "app_error.h"
#include "app_pwm.h"
#include "app_timer.h"
#include "app_util.h"
#include "apps/corvane/board_led_lists.h"
#include "apps/corvane/signal_unit.h"
#include "ble_nus.h"
#include "board.h"
#include "boards.h"
#include "devio/battery.h"
#include "devio/button.h"
#include "devio/buzzer.h"
#include "frame/frame.h"
#include "mpu6050/app_mpu.h"
#include "nrf_delay.h"
#include "nrf_gpio.h"
#include "nrf_log.h"
#include "nrfx_saadc.h"

#define SWEEP_INTERVAL 8192         // 500 ms
#define CRUSH_INTERVAL 16384        // 1 s
#define LONG_PRESS_INTERVAL APP_TIMER_TICKS(1000)
#define SWEEP_TICKS 20

#define LEFT_TONE_PERIOD_US 2300
#define RIGHT_TONE_PERIOD_US 2700
#define CRUSH_TONE_PERIOD_US 1000
#define BUTTON_TONE_PERIOD_US 500
#define CRUSH_STOP_PAUSE_MS 700
#define REPORT_PAUSE_MS 1000

#define BAT_ADC_75 350
#define BAT_ADC_50 230

#define DISCONNECT_PRESS_MIN_MS 700
#define DISCONNECT_PRESS_MAX_MS 2998
#define POWER_OFF_PRESS_MIN_MS 3000
#define POWER_OFF_PRESS_MAX_MS 999999998
#define POWER_OFF_HOLD_S 3

APP_TIMER_DEF(m_LeftLED_timer_id);
APP_TIMER_DEF(m_RightLED_timer_id);
APP_TIMER_DEF(m_CrushLED_timerid);
APP_TIMER_DEF(m_LongPress_timer_id);

// Written from the SoftDevice event interrupt (commands) and the RTC1 interrupt (sweep ends);
// each test or update is one 32-bit access.
uint32_t App_Left;
uint32_t App_Right;
uint32_t App_Crush;
uint32_t left_count;
uint32_t right_count;

int charging_state;
uint32_t press_time;

static void signal_row_clear(void) {
  nrf_gpio_pin_clear(BAT_LED_1);
  nrf_gpio_pin_clear(BAT_LED_2);
  nrf_gpio_pin_clear(BAT_LED_3);
  nrf_gpio_pin_clear(BAT_LED_4);
  nrf_gpio_pin_clear(BAT_LED_5);
}

static void signal_row_set(void) {
  nrf_gpio_pin_set(BAT_LED_1);
  nrf_gpio_pin_set(BAT_LED_2);
  nrf_gpio_pin_set(BAT_LED_3);
  nrf_gpio_pin_set(BAT_LED_4);
  nrf_gpio_pin_set(BAT_LED_5);
}

// ---- pins ----

void gpio_init(void) {
  nrf_gpio_cfg_output(LED_1);
  nrf_gpio_pin_set(LED_1);
  nrf_gpio_cfg_output(LED_2);
  nrf_gpio_pin_set(LED_2);
  nrf_gpio_cfg_output(LED_3);
  nrf_gpio_pin_set(LED_3);
  nrf_gpio_cfg_output(LED_4);
  nrf_gpio_pin_set(LED_4);

  nrf_gpio_cfg_output(BAT_LED_1);
  nrf_gpio_pin_clear(BAT_LED_1);
  nrf_gpio_cfg_output(BAT_LED_2);
  nrf_gpio_pin_clear(BAT_LED_2);
  nrf_gpio_cfg_output(BAT_LED_3);
  nrf_gpio_pin_clear(BAT_LED_3);
  nrf_gpio_cfg_output(BAT_LED_4);
  nrf_gpio_pin_clear(BAT_LED_4);

  nrf_gpio_cfg_input(BUTTON_1, BUTTON_PULL);
  nrf_gpio_cfg_input(bat_state, NRF_GPIO_PIN_PULLDOWN);
}

// ---- tones ----

// Every corvane tone: 200 ms at the period set last, then the PWM running silent again, ready
// for the next one.
void do_play_buzzer(void) {
  pwm_play_buzzer_duration(200);
  app_pwm_enable(&PWM1);
}

// The tone of the start-up, the button's gestures and the hold counter's power-off.
void signal_unit_button_tone(void) {
  pwm_change_frequency(BUTTON_TONE_PERIOD_US);
  do_play_buzzer();
}

// ---- signal sequences ----

void LeftLED_timers_stop(void) {
  ret_code_t err_code = app_timer_stop(m_LeftLED_timer_id);
  APP_ERROR_CHECK(err_code);
  printf("Left_Led Stop\n");
  signal_row_clear();
  App_Left = 0;
}

void RightLED_timers_stop(void) {
  ret_code_t err_code = app_timer_stop(m_RightLED_timer_id);
  APP_ERROR_CHECK(err_code);
  printf("Right_Led Stop\n");
  signal_row_clear();
  App_Right = 0;
}

void LeftLED_timers_start(void) {
  pwm_change_frequency(LEFT_TONE_PERIOD_US);
  do_play_buzzer();
  CenterLED_timers_stop();
  signal_row_clear();
  ret_code_t err_code = app_timer_start(m_LeftLED_timer_id, SWEEP_INTERVAL, NULL);
  APP_ERROR_CHECK(err_code);
  printf("Left_Led Start\n");
  App_Left = 1;
}

void RightLED_timers_start(void) {
  pwm_change_frequency(RIGHT_TONE_PERIOD_US);
  do_play_buzzer();
  CenterLED_timers_stop();
  signal_row_clear();
  ret_code_t err_code = app_timer_start(m_RightLED_timer_id, SWEEP_INTERVAL, NULL);
  APP_ERROR_CHECK(err_code);
  printf("Right_Led Start\n");
  App_Right = 1;
}

void CrushLED_timers_start(void) {
  CenterLED_timers_stop();
  signal_row_set();
  ret_code_t err_code = app_timer_start(m_CrushLED_timerid, CRUSH_INTERVAL, NULL);
  APP_ERROR_CHECK(err_code);
  printf("Crush!!\n");
  App_Crush = 1;
}

void CrushLED_timers_stop(void) {
  ret_code_t err_code = app_timer_stop(m_CrushLED_timerid);
  APP_ERROR_CHECK(err_code);
  printf("Crush Led Stop\n");
  signal_row_clear();
  nrf_delay_ms(CRUSH_STOP_PAUSE_MS);
  App_Crush = 0;
  CenterLED_timers_start();
}

void All_Start(void) { CenterLED_timers_start(); }

// Pin 18 is left as it is: only a sequence darkens it.
void All_Stop(void) {
  CenterLED_timers_stop();
  nrf_gpio_pin_clear(BAT_LED_1);
  nrf_gpio_pin_clear(BAT_LED_2);
  nrf_gpio_pin_clear(BAT_LED_3);
  nrf_gpio_pin_clear(BAT_LED_4);
}

// One sweep tick for either half. The phase counter is never reset, so a sweep goes on from
// the phase where the last sweep of its side stopped.
static void sweep_tick(uint32_t* p_phase_count, uint32_t* p_count, void (*sweep_stop)(void),
                       void (*led_off)(uint32_t), void (*led_on)(uint32_t)) {
  uint32_t phase = *p_phase_count % 4;
  (*p_phase_count)++;

  (*p_count)++;
  printf("LED Count : %d \n", (int)*p_count);

  if (App_Crush == 1) {
    sweep_stop();
    *p_count = 0;
    return;
  }
  if (*p_count == SWEEP_TICKS) {
    sweep_stop();
    CenterLED_timers_start();
    *p_count = 0;
    return;
  }

  if (phase < 3) {
    led_off(phase);
  } else {
    led_on(0);
    led_on(1);
    led_on(2);
  }
}

static void LeftLED_timer_handler(void* p_context) {
  static uint32_t left_i;
  UNUSED_PARAMETER(p_context);
  sweep_tick(&left_i, &left_count, LeftLED_timers_stop, bsp_board_led_off2, bsp_board_led_on2);
}

static void RightLED_timer_handler(void* p_context) {
  static uint32_t right_i;
  UNUSED_PARAMETER(p_context);
  sweep_tick(&right_i, &right_count, RightLED_timers_stop, bsp_board_led_off3, bsp_board_led_on3);
}

void CenterLED_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  nrf_gpio_pin_toggle(BAT_LED_2);
  nrf_gpio_pin_toggle(BAT_LED_3);
  nrf_gpio_pin_toggle(BAT_LED_4);
}

static void CrushLED_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  nrf_gpio_pin_toggle(BAT_LED_1);
  nrf_gpio_pin_toggle(BAT_LED_2);
  nrf_gpio_pin_toggle(BAT_LED_3);
  nrf_gpio_pin_toggle(BAT_LED_4);
  nrf_gpio_pin_toggle(BAT_LED_5);
  pwm_change_frequency(CRUSH_TONE_PERIOD_US);
  do_play_buzzer();
}

// ---- hold counter ----

static void LongPress_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  press_time += 1;
  printf("COUNT : %d\n", (int)press_time);
  if (press_time == POWER_OFF_HOLD_S) {
    printf("Power Off!\n");
    signal_unit_button_tone();
  }
}

static void LongPress_timers_start(void) {
  ret_code_t err_code = app_timer_start(m_LongPress_timer_id, LONG_PRESS_INTERVAL, NULL);
  APP_ERROR_CHECK(err_code);
}

static void LongPress_timers_stop(void) {
  printf("Press Count Stop\n");
  press_time = 0;
  ret_code_t err_code = app_timer_stop(m_LongPress_timer_id);
  APP_ERROR_CHECK(err_code);
}

void timers_init(void) {
  ret_code_t err_code = app_timer_init();
  APP_ERROR_CHECK(err_code);
  err_code = app_timer_create(&m_LeftLED_timer_id, APP_TIMER_MODE_REPEATED, LeftLED_timer_handler);
  APP_ERROR_CHECK(err_code);
  err_code = app_timer_create(&m_RightLED_timer_id, APP_TIMER_MODE_REPEATED, RightLED_timer_handler);
  APP_ERROR_CHECK(err_code);
  signal_unit_timers_create();
  err_code = app_timer_create(&m_CrushLED_timerid, APP_TIMER_MODE_REPEATED, CrushLED_timer_handler);
  APP_ERROR_CHECK(err_code);
  err_code = app_timer_create(&m_LongPress_timer_id, APP_TIMER_MODE_REPEATED, LongPress_timer_handler);
  APP_ERROR_CHECK(err_code);
}

// ---- reports to the app ----

// ---- battery display and report ----

static void turn_on_batter_level_led(int16_t bat_level) {
  if ((App_Left == 1) || (App_Right == 1) || (App_Crush == 1)) {
    return;
  }

  if (nrf_gpio_pin_read(bat_state)) {
    charging_state = 0;
    CenterLED_timers_stop();
    printf("battery : %u \n", (unsigned)bat_level);
    if (bat_level >= BAT_ADC_75) {
      printf("over 75persent \n");
      nrf_gpio_pin_toggle(BAT_LED_2);
      nrf_gpio_pin_toggle(BAT_LED_3);
      nrf_gpio_pin_toggle(BAT_LED_4);
    } else if (bat_level < BAT_ADC_50) {
      printf("under 50persent \n");
      nrf_gpio_pin_toggle(BAT_LED_2);
      nrf_gpio_pin_clear(BAT_LED_3);
      nrf_gpio_pin_clear(BAT_LED_4);
    } else {
      // Between the two bands two LEDs blink, so that the row reads as a gauge: three, two or
      // one LED. The centre follows the inner left LED to keep them in step whatever band
      // came before. The app's two words have no middle one, so nothing is reported.
      nrf_gpio_pin_toggle(BAT_LED_2);
      nrf_gpio_pin_write(BAT_LED_3, nrf_gpio_pin_out_read(BAT_LED_2));
      nrf_gpio_pin_clear(BAT_LED_4);
    }
  } else if (charging_state == 0) {
    nrf_gpio_pin_clear(BAT_LED_1);
    nrf_gpio_pin_clear(BAT_LED_2);
    nrf_gpio_pin_clear(BAT_LED_3);
    if (pairing_state) {
      CenterLED_timers_start();
    }
    charging_state = 1;
    printf("charging_state : %d\n", charging_state);
    All_Stop();
  }

  if (bat_level >= BAT_ADC_75) {
    static uint8_t over_75[] = "over 75";
    (void)nus_notify(over_75, sizeof(over_75));
  } else if (bat_level < BAT_ADC_50) {
    static uint8_t under_50[] = "under 50";
    (void)nus_notify(under_50, sizeof(under_50));
  }
}

void saadc_callback(nrfx_saadc_evt_t const* p_event) {
  if (p_event->type != NRFX_SAADC_EVT_DONE) {
    return;
  }

  ret_code_t err_code = nrfx_saadc_buffer_convert(p_event->data.done.p_buffer, SAMPLES_IN_BUFFER);
  APP_ERROR_CHECK(err_code);

  NRF_LOG_INFO("ADC event number: %d", (int)m_adc_evt_counter);
  int16_t sum = 0;
  for (int i = 0; i < SAMPLES_IN_BUFFER; i++) {
    NRF_LOG_INFO("%d", p_event->data.done.p_buffer[i]);
    sum = (int16_t)(sum + p_event->data.done.p_buffer[i]);
  }
  m_adc_evt_counter++;

  turn_on_batter_level_led((int16_t)(sum / SAMPLES_IN_BUFFER));
}

// ---- app commands ----

void signal_unit_command(char const* text) {
  // The opposite sweep is switched over even while the crash alarm is on; the alarm refuses
  // only a fresh start.
  if (strcmp(text, "1") == 0) {
    if (App_Right == 1) {
      RightLED_timers_stop();
      right_count = 0;
      LeftLED_timers_start();
      printf("R stop L start!\n");
    } else if (App_Crush == 1) {
      printf("Turn it off in the app! \n");
    } else {
      LeftLED_timers_start();
    }
  } else if (strcmp(text, "2") == 0) {
    if (App_Left == 1) {
      LeftLED_timers_stop();
      left_count = 0;
      RightLED_timers_start();
      printf("L stop R start!\n");
    } else if (App_Crush == 1) {
      printf("Turn it off in the app! \n");
    } else {
      RightLED_timers_start();
    }
  } else if (strcmp(text, "3") == 0) {
    CrushLED_timers_start();
  } else if (strcmp(text, "4") == 0) {
    CrushLED_timers_stop();
  }
}

// ---- button ----

void app_button_event_generator(void) {
  if ((pressed_duration >= DISCONNECT_PRESS_MIN_MS) && (pressed_duration <= DISCONNECT_PRESS_MAX_MS)) {
    signal_unit_disconnect_gesture();
  } else if ((pressed_duration >= POWER_OFF_PRESS_MIN_MS) && (pressed_duration <= POWER_OFF_PRESS_MAX_MS)) {
    // Announced only: nothing is switched off.
    printf("POWER OFF...\n");
    signal_unit_button_tone();
  }
  app_button_init_time_variable();
}

void signal_unit_push(void) {
  printf("Button pressed...");
  nrf_gpio_pin_clear(LED_3);
  press_stamp_push();
  LongPress_timers_start();
}

void signal_unit_release(void) { LongPress_timers_stop(); }

// ---- accelerometer ----

// A failing accelerometer halts the unit. The error code alone (a bus time-out, a refused
// address) does not say that the accelerometer failed, nor at which step, so an error entry
// saying so goes into the log just before the fatal report.
#define MPU_ERROR_CHECK(ERR_CODE, TEXT)         \
  do {                                          \
    const uint32_t MPU_ERR_CODE = (ERR_CODE);   \
    if (MPU_ERR_CODE != NRF_SUCCESS) {          \
      NRF_LOG_ERROR(TEXT);                      \
      APP_ERROR_HANDLER(MPU_ERR_CODE);          \
    }                                           \
  } while (0)

static void mpu_init(void) {
  ret_code_t err_code = app_mpu_init();
  MPU_ERROR_CHECK(err_code, "Accelerometer (MPU-6050) failed at its set-up");

  app_mpu_config_t mpu_config = MPU_DEFAULT_CONFIG();
  mpu_config.smplrt_div = 19;
  mpu_config.accel_config.afs_sel = AFS_2G;
  err_code = app_mpu_config(&mpu_config);
  MPU_ERROR_CHECK(err_code, "Accelerometer (MPU-6050) failed at its configuration");
}

// At +-2 g, 8192 counts are 1.00.
static void send_axis(int16_t raw) {
  float value = (float)(raw * 4.0 / 32768.0);
  uint8_t text[80];
  sprintf((char*)text, "%.2f", (double)value);
  // Nothing marks which axis a text is: the app takes them in turn, so an axis that a full
  // transmit queue dropped would shift the others. Without a link or with notifications off
  // the text is lost.
  (void)nus_notify_queued(text, (uint16_t)strlen((char const*)text));
}

static void send_data(void) {
  accel_values_t accel_values;

  // The first read of a pass may fail harmlessly; the second one counts.
  (void)app_mpu_read_accel(&accel_values);
  ret_code_t err_code = app_mpu_read_accel(&accel_values);
  MPU_ERROR_CHECK(err_code, "Accelerometer (MPU-6050) failed at its acceleration read");

  send_axis(accel_values.x);
  send_axis(accel_values.y);
  send_axis(accel_values.z);
}

// ---- the frame's product steps ----

void devices_init(void) {
  adc_configure();
  pwm_init();
  mpu_init();
  bsp_board_init(BSP_INIT_LEDS);
}

void closing_steps(void) {
  All_Stop();
  signal_unit_button_tone();
}

void main_loop_pass(void) {
  idle_state_handle();
  send_data();
  nrf_delay_ms(REPORT_PAUSE_MS);
}
