// lavique-lite, the reduced cleaning appliance: no magnet, transducer or UV-C output. It blinks
// its pairing LED while advertising, prints single and double clicks and the seconds the button
// is held, sends the battery report every 10 s, acts on no app command and resets itself at
// every disconnection.
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "app_button.h"
#include "app_error.h"
#include "app_pwm.h"
#include "app_timer.h"
#include "apps/lavique/battery_report.h"
#include "apps/lavique/start_up.h"
#include "board.h"
#include "boards.h"
#include "devio/battery.h"
#include "devio/button.h"
#include "devio/buzzer.h"
#include "frame/frame.h"
#include "nrf.h"
#include "nrf_delay.h"
#include "nrf_gpio.h"
#include "nrf_log.h"
#include "peer_manager.h"

#define HOLD_TICKS 16384         // 1 s
#define DOUBLE_CLICK_WINDOW 500  // stamp units of 2 ms: 1 s
// Time the UART needs to send a full 256-byte transmit FIFO at 115200 baud (22.2 ms).
#define UART_DRAIN_MS 25

APP_TIMER_DEF(m_PowerOff_timer_id);

uint32_t press_time;

// The double-click window: open while click_count is 1, from the stamp timePress to
// timePressLimit. Stamps are 32-bit on every build.
int click_count;
uint32_t timePress;
uint32_t timePressLimit;

// RTC counter reading of the push that opened the window, for the window's age.
static uint32_t m_window_ticks;

// A link has ended; the main loop resets the chip.
static volatile bool m_reset_pending;

static void PowerOff_timers_start(void) {
  ret_code_t err_code = app_timer_start(m_PowerOff_timer_id, HOLD_TICKS, NULL);
  APP_ERROR_CHECK(err_code);
}

static void PowerOff_timers_stop(void) {
  press_time = 0;
  ret_code_t err_code = app_timer_stop(m_PowerOff_timer_id);
  APP_ERROR_CHECK(err_code);
}

// Counts the seconds of a hold and announces "Power Off!" at the second one; nothing is switched
// off, and the count goes on until the release.
static void PowerOff_timer_handler(void* p_context) {
  UNUSED_PARAMETER(p_context);
  press_time += 1;
  printf("COUNT : %d\n", (int)press_time);
  if (press_time == 2) {
    printf("Power Off!\n");
  }
}

// Age of the window in stamp units, on the RTC counter: the stamp itself falls back to 0 every
// 262.144 s and at the counter's 1024 s wrap, so a plain comparison with the limit would take
// any push after such a fall for a double click.
static uint32_t window_age(uint32_t now_ticks) { return stamp_age(m_window_ticks, now_ticks); }

// On every push. A push within the open window's second is a double click and closes it; any
// other push, the one on the window's limit and those after it included, is a single click and
// opens a window of its own, so that it can begin a double click too.
static void double_click_window_step(void) {
  if ((click_count == 1) && (window_age(app_timer_cnt_get()) < DOUBLE_CLICK_WINDOW)) {
    printf("Double Click!\n");
    timePress = 0;
    timePressLimit = 0;
    click_count = 0;
    return;
  }
  printf("One click\n");
  m_window_ticks = app_timer_cnt_get();
  timePress = press_stamp(m_window_ticks);
  timePressLimit = timePress + DOUBLE_CLICK_WINDOW;
  click_count = 1;
}

void app_button_event_handler(uint8_t pin_no, uint8_t button_action) {
  if (pin_no != BUTTON_1) {
    APP_ERROR_HANDLER(pin_no);
    return;
  }

  if (button_action == APP_BUTTON_PUSH) {
    NRF_LOG_INFO("Button pressed...");
    printf("Button pressed");
    press_stamp_push();
    PowerOff_timers_start();
    double_click_window_step();
  } else if (button_action == APP_BUTTON_RELEASE) {
    NRF_LOG_INFO("Button releaed...");
    (void)press_stamp_release(NULL);
    PowerOff_timers_stop();
  }

  app_button_duration_step();
}

void gpio_init(void) {
  nrf_gpio_cfg_output(Pairing_LED);
  nrf_gpio_pin_set(Pairing_LED);
  nrf_gpio_cfg_input(BUTTON_1, NRF_GPIO_PIN_PULLUP);
}

void timers_init(void) {
  ret_code_t err_code = app_timer_init();
  APP_ERROR_CHECK(err_code);
  err_code = app_timer_create(&m_PairLED_timerid, APP_TIMER_MODE_REPEATED, PairLED_timer_handler);
  APP_ERROR_CHECK(err_code);
  err_code = app_timer_create(&m_PowerOff_timer_id, APP_TIMER_MODE_REPEATED, PowerOff_timer_handler);
  APP_ERROR_CHECK(err_code);
}

// The tone leaves PWM1 disabled; enabled again it idles at duty 0, and the buzzer pin's own
// latch is cleared behind it.
void do_play_buzzer(void) {
  pwm_play_buzzer_duration(200);
  app_pwm_enable(&PWM1);
  nrf_gpio_pin_clear(BUZZER_PIN);
}

static void System_Reset(void) { NVIC_SystemReset(); }


void main_loop_pass(void) {
  (void)pm_sec_params_set(NULL);
  if (m_reset_pending) {
    // The UART sends from its own interrupt, which runs here but not inside the BLE event
    // handler: a reset from there would throw away "Scanning Start" and "Disconnected".
    nrf_delay_ms(UART_DRAIN_MS);
    System_Reset();
  }
}

// This build acts on no app command: whatever the app writes has no effect and gets no answer.
void nus_data_handler(ble_nus_evt_t* p_evt) { UNUSED_PARAMETER(p_evt); }

// The blinker stops and the pairing LED stays lit for the whole link.
void on_connected_before_handle(void) {
  PairLED_timers_stop();
  nrf_gpio_pin_clear(Pairing_LED);
}

// Every link end restarts the chip, once the disconnection's messages are out; the fresh
// start-up advertises again.
void on_disconnected_last(void) { m_reset_pending = true; }
