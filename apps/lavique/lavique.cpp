// The lavique cleaning appliance: a single click runs a 10 s cleaning period on the transducer,
// a double click a 10 s UV-C period, a push while one runs stops it. The button is heeded only
// while the magnet is present, and only the main loop switches the two outputs: on while the
// magnet is there, off on the first pass after the period has ended or the magnet has gone.
// The app can switch the device off; the battery report goes to it every 10 s.
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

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
#include "devio/click_periods.h"
#include "frame/frame.h"
#include "nrf_gpio.h"
#include "peer_manager.h"

// Written by the main loop, read by the button callback.
volatile int mag_value;
volatile bool mag_state;

// Period flags and start requests: set by the clicks (RTC1 interrupt), acted on and cleared by
// the main loop.
volatile bool cleaning_state;
volatile bool UVC_state;
volatile int cleaning_count;
volatile int UVC_count;

// Idle passes since an output was switched on; only the pass that brings one to 1 switches its
// output off. Unsigned, so that they wrap after 2^32 passes instead of overflowing.
uint32_t cleaning_disable_count;
uint32_t UVC_disable_count;

// A single click runs the cleaning period, a double click the UV-C period.
const click_period_t click_periods[2] = {
    {NULL, "Timeout cleaning", "cleaning Stop button", "Stop Cleaning", &cleaning_state, &cleaning_count},
    {"Start  UVC LED Timer", "Timeout UVC LED", "UVC Stop button", "Stop UVC LED Timer", &UVC_state,
     &UVC_count},
};

// The button is heeded only while the magnet is present. The hold counter this board's button
// once had is gone: nothing starts its timer any more.
void app_button_event_handler(uint8_t pin_no, uint8_t button_action) {
  printf("MAGNETIC : %d\n", (int)mag_value);
  if (!mag_state) {
    return;
  }
  if (pin_no != BUTTON_1) {
    APP_ERROR_HANDLER(pin_no);
    return;
  }

  if (button_action == APP_BUTTON_PUSH) {
    printf("MAGNETIC : %d\n", (int)mag_value);
    (void)click_push();
  } else if (button_action == APP_BUTTON_RELEASE) {
    click_release();
  }

  app_button_duration_step();
}

void gpio_init(void) {
  nrf_gpio_cfg_output(Piezo);
  nrf_gpio_pin_clear(Piezo);
  nrf_gpio_cfg_output(UVC_LED);
  nrf_gpio_pin_clear(UVC_LED);
  nrf_gpio_cfg_input(Magnetic, NRF_GPIO_PIN_NOPULL);
  nrf_gpio_cfg_input(BUTTON_1, NRF_GPIO_PIN_PULLUP);
}

void timers_init(void) { click_timers_init(); }

// Despite its name a steady level: the transducer's driver makes the drive signal itself.
static void PWM_cleaning(void) {
  printf("Start Cleaning\n");
  nrf_gpio_pin_set(Piezo);
}

// This image's pwm_change_frequency leaves PWM1 disabled, so the tone needs the enable first.
void do_play_buzzer(void) {
  app_pwm_enable(&PWM1);
  pwm_play_buzzer_duration(200);
}

static void output_off(uint32_t pin) {
  if (nrf_gpio_pin_out_read(pin) != 0) {
    nrf_gpio_pin_clear(pin);
  }
}


// Never sleeps: the magnet is sampled on every pass, and an output follows its request within a
// pass. A request is acted on whenever one is pending, not only when it is exactly 1: a request
// left over from a period that the magnet cut short would otherwise keep the output off for
// good once the next click of its kind raises it to 2.
void main_loop_pass(void) {
  (void)pm_sec_params_set(NULL);

  mag_value = (int)nrf_gpio_pin_read(Magnetic);
  mag_state = (mag_value == 1);
  if (!mag_state) {
    cleaning_state = false;
    UVC_state = false;
    // Nothing runs without the magnet: an output left on would go on driving the transducer or
    // the UV-C emitter while its period's end prints that it stopped. Each is read first, so
    // that these passes write no pin while both are off.
    output_off(Piezo);
    output_off(UVC_LED);
    return;
  }

  if (cleaning_state) {
    if (cleaning_count != 0) {
      PWM_cleaning();
      cleaning_count = 0;
      cleaning_disable_count = 0;
    }
  } else {
    cleaning_disable_count += 1;
    if (cleaning_disable_count == 1) {
      nrf_gpio_pin_clear(Piezo);
    }
  }

  if (UVC_state) {
    if (UVC_count != 0) {
      printf("Start UVC-LED\n");
      nrf_gpio_pin_set(UVC_LED);
      UVC_count = 0;
      UVC_disable_count = 0;
    }
  } else {
    UVC_disable_count += 1;
    if (UVC_disable_count == 1) {
      nrf_gpio_pin_clear(UVC_LED);
    }
  }
}

// "1" switches the device off; any other text, the app's reserved "2" to "5" included, does
// nothing. Nothing is answered.
void nus_data_handler(ble_nus_evt_t* p_evt) {
  uint8_t string_buffer[NUS_TEXT_BUFFER_SIZE];
  char const* p_text = nus_rx_text(p_evt, string_buffer);
  if (p_text != NULL && strcmp(p_text, "1") == 0) {
    // System OFF keeps the output levels: a running period would leave the transducer or the
    // UV-C LED driven in a device the user has switched off.
    nrf_gpio_pin_clear(Piezo);
    nrf_gpio_pin_clear(UVC_LED);
    sleep_mode_enter();
  }
}

// The pairing lamp lights at the first connection and stays lit for as long as the image runs.
void on_connected_before_handle(void) { nrf_gpio_pin_clear(Pairing_LED); }
