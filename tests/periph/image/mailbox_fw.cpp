#include "mailbox_fw.h"

#include <stddef.h>

#include "app_error.h"
#include "nrf_delay.h"
#include "nrf_log.h"
#include "nrf_log_ctrl.h"
#include "nrf_log_default_backends.h"

extern "C" {
volatile uint32_t t_cmd;
volatile uint32_t t_arg[8];
volatile uint32_t t_result;
volatile uint32_t t_done;

void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(0xDEADBEEF, line_num, p_file_name);
}
}

void mailbox_run(mailbox_fn_t fn) {
  APP_ERROR_CHECK(NRF_LOG_INIT(NULL));
  NRF_LOG_DEFAULT_BACKENDS_INIT();
  for (;;) {
    uint32_t cmd = t_cmd;
    if (cmd != 0) {
      t_result = fn(cmd, t_arg);
      t_cmd = 0;
      t_done = t_done + 1;
    }
    if (!NRF_LOG_PROCESS()) {
      nrf_delay_us(20);
    }
  }
}
