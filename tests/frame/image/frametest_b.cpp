// Frame test image B: no blinker, and no security parameters from the first main-loop pass on.
#include "app_error.h"
#include "app_timer.h"
#include "frame/frame.h"
#include "peer_manager.h"

void timers_init(void) {
  ret_code_t err_code = app_timer_init();
  APP_ERROR_CHECK(err_code);
}

void main_loop_pass(void) { (void)pm_sec_params_set(NULL); }
