// The frame's start-up order and its small run-time services: the deferred RTT log, power
// management, the idle step, System OFF and the platform's assertion hook.
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "app_button.h"
#include "app_error.h"
#include "frame/frame.h"
#include "frame/frame_internal.h"
#include "nrf_assert.h"
#include "nrf_log.h"
#include "nrf_log_ctrl.h"
#include "nrf_log_default_backends.h"
#include "nrf_pwr_mgmt.h"
#include "nrf_soc.h"

#define DEAD_BEEF 0xDEADBEEF

// The platform's failed ASSERT checks end on the fatal path with DEAD_BEEF as the code.
extern "C" void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(DEAD_BEEF, line_num, p_file_name);
}

void log_init(void) {
  ret_code_t err_code = NRF_LOG_INIT(NULL);
  APP_ERROR_CHECK(err_code);

  NRF_LOG_DEFAULT_BACKENDS_INIT();
}

void power_management_init(void) {
  ret_code_t err_code = nrf_pwr_mgmt_init();
  APP_ERROR_CHECK(err_code);
}

// Writes out one deferred log entry per call, and sleeps only once none is left, so that a
// backlog drains before the core sleeps.
void idle_state_handle(void) {
  if (NRF_LOG_PROCESS() == false) {
    nrf_pwr_mgmt_run();
  }
}

// System OFF as the pins stand: whatever the button library has armed wakes the chip again
// through a reset. Does not return.
void sleep_mode_enter(void) {
  uint32_t err_code = sd_power_system_off();
  APP_ERROR_CHECK(err_code);
}

int main(void) {
  bool erase_bonds = false;

  gpio_init();
  uart_init();
  log_init();
  timers_init();
  app_buttons_init();
  power_management_init();
  ble_stack_init();
  gap_params_init();
  gatt_init();
  services_init();
  advertising_init();
  conn_params_init();
  peer_manager_init();
  if (FRAME_BUTTON_ENABLE_AT_START) {
    uint32_t err_code = app_button_enable();
    APP_ERROR_CHECK(err_code);
  }
  devices_init();

  printf(START_BANNER);
  NRF_LOG_INFO("Debug logging for UART over RTT started.");
  advertising_start(erase_bonds);

  closing_steps();

  for (;;) {
    main_loop_pass();
  }
}
