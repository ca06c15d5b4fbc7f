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
#include "devio/click_periods.h"
#include "frame/frame.h"
#include "nrf_gpio.h"
#include "peer_manager.h"

bool A_state;
bool B_state;

// A single click runs the A period, a double click the B period.
const click_period_t click_periods[2] = {
    {"Start  A Timer", NULL, "Stop button", "Stop A", &A_state, NULL},
    {"Start B Timer", NULL, "Stop button", "Stop B Timer", &B_state, NULL},
};

// The hold counter runs from every counted push to the following release.
static void PowerOff_timers_start(void) {
  APP_ERROR_CHECK(app_timer_start(m_PowerOff_timer_id, HOLD_TICK_TICKS, NULL));
  printf("PowerOff timer start\n");
}

static void PowerOff_timers_stop(void) {
  press_time = 0;
  APP_ERROR_CHECK(app_timer_stop(m_PowerOff_timer_id));
  printf("PowerOff timer stop\n");
}

void app_button_event_handler(uint8_t pin_no, uint8_t button_action) {
  if (pin_no != BUTTON_1) {
    APP_ERROR_HANDLER(pin_no);
    return;
  }
  if (button_action == APP_BUTTON_PUSH) {
    if (click_push()) {
      PowerOff_timers_start();
    }
  } else if (button_action == APP_BUTTON_RELEASE) {
    PowerOff_timers_stop();
    click_release();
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

void timers_init(void) { click_timers_init(); }

void devices_init(void) { bsp_board_init(BSP_INIT_LEDS); }

void closing_steps(void) {}

// The loop never sleeps; from its first pass on, pairing requests are refused.
void main_loop_pass(void) { (void)pm_sec_params_set(NULL); }

// Pellora has no app command: whatever the app writes has no effect.
void nus_data_handler(ble_nus_evt_t* p_evt) { (void)p_evt; }
