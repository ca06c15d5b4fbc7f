// The pellora device: a single click starts the 10 s A period, a double click the 10 s B
// period, a push while one runs ends it, and the seconds the button is held are counted. All of
// it is reported on the UART.
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "app_button.h"
#include "app_error.h"
#include "app_timer.h"
#include "board.h"
#include "boards.h"
#include "devio/button.h"
#include "frame/frame.h"
#include "nrf_gpio.h"
#include "peer_manager.h"

#define PERIOD_TICKS 163840  // 10 s
#define HOLD_TICKS 16384     // 1 s

APP_TIMER_DEF(m_PowerOff_timer_id);
APP_TIMER_DEF(m_A_timer_id);
APP_TIMER_DEF(m_B_timer_id);

int click_count;
bool buttonTimeout;
bool push_state;
bool stop_state;
bool A_state;
bool B_state;
uint32_t press_time;

static void PowerOff_timers_start(void) {
  APP_ERROR_CHECK(app_timer_start(m_PowerOff_timer_id, HOLD_TICKS, NULL));
  printf("PowerOff timer start\n");
}

static void PowerOff_timers_stop(void) {
  press_time = 0;
  APP_ERROR_CHECK(app_timer_stop(m_PowerOff_timer_id));
  printf("PowerOff timer stop\n");
}

static void A_timers_start(void) {
  printf("Start  A Timer\n");
  APP_ERROR_CHECK(app_timer_start(m_A_timer_id, PERIOD_TICKS, NULL));
}

static void A_timers_stop(void) {
  APP_ERROR_CHECK(app_timer_stop(m_A_timer_id));
  A_state = false;
  printf("Stop A\n");
}

static void B_timers_start(void) {
  printf("Start B Timer\n");
  APP_ERROR_CHECK(app_timer_start(m_B_timer_id, PERIOD_TICKS, NULL));
}

static void B_timers_stop(void) {
  APP_ERROR_CHECK(app_timer_stop(m_B_timer_id));
  B_state = false;
  printf("Stop B Timer\n");
}

static void PowerOff_timer_handler(void* p_context) {
  (void)p_context;
  press_time += 1;
  printf("COUNT : %d\n", (int)press_time);
  if (press_time > 2) {
    printf("Power Off!\n");
  }
}

void ClickCount_timer_handler(void* p_context) {
  (void)p_context;
  buttonTimeout = true;
  if (click_count == 1 && !push_state) {
    printf("One Click\n");
    A_state = true;
    A_timers_start();
    ClickCount_timers_stop();
  }
  click_count = 0;
}

static void A_timer_handler(void* p_context) {
  (void)p_context;
  A_state = false;
  A_timers_stop();
}

static void B_timer_handler(void* p_context) {
  (void)p_context;
  B_state = false;
  B_timers_stop();
}

void app_button_event_handler(uint8_t pin_no, uint8_t button_action) {
  if (pin_no != BUTTON_1) {
    APP_ERROR_HANDLER(pin_no);
    return;
  }
  if (button_action == APP_BUTTON_PUSH) {
    push_state = true;
    if (A_state) {
      printf("Stop button\n");
      click_count = 0;
      stop_state = true;
      A_timers_stop();
    } else if (B_state) {
      printf("Stop button\n");
      click_count = 0;
      stop_state = true;
      B_timers_stop();
    } else {
      if (click_count == 0) {
        buttonTimeout = false;
        ClickCount_timers_start();
      }
      PowerOff_timers_start();
    }
    if (!stop_state) {
      click_count += 1;
    }
    stop_state = false;
  } else if (button_action == APP_BUTTON_RELEASE) {
    push_state = false;
    PowerOff_timers_stop();
    if (click_count == 2 && !buttonTimeout) {
      ClickCount_timers_stop();
      click_count = 0;
      B_state = true;
      B_timers_start();
      printf("Double Click\n");
    }
  }
  app_button_duration_step();
}

void gpio_init(void) {
  nrf_gpio_cfg_output(A_LED);
  nrf_gpio_pin_clear(A_LED);
  nrf_gpio_cfg_output(B_LED);
  nrf_gpio_pin_clear(B_LED);
  nrf_gpio_cfg_input(BUTTON_1, NRF_GPIO_PIN_PULLUP);
}

void timers_init(void) {
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(app_timer_create(&m_PowerOff_timer_id, APP_TIMER_MODE_REPEATED, PowerOff_timer_handler));
  APP_ERROR_CHECK(app_timer_create(&m_ClickCount_timer_id, APP_TIMER_MODE_REPEATED, ClickCount_timer_handler));
  APP_ERROR_CHECK(app_timer_create(&m_A_timer_id, APP_TIMER_MODE_REPEATED, A_timer_handler));
  APP_ERROR_CHECK(app_timer_create(&m_B_timer_id, APP_TIMER_MODE_REPEATED, B_timer_handler));
}

void devices_init(void) { bsp_board_init(BSP_INIT_LEDS); }

void closing_steps(void) {}

// The loop never sleeps; from its first pass on, pairing requests are refused.
void main_loop_pass(void) { (void)pm_sec_params_set(NULL); }

// Pellora has no app command: whatever the app writes has no effect.
void nus_data_handler(ble_nus_evt_t* p_evt) { (void)p_evt; }
