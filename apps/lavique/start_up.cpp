// The cleaning appliance builds' device set-up and start-up beep.
#include "apps/lavique/start_up.h"

#include "boards.h"
#include "devio/battery.h"
#include "devio/buzzer.h"
#include "frame/frame.h"

#define START_UP_TONE_PERIOD_US 1500

void devices_init(void) {
  adc_configure();
  pwm_init();
  bsp_board_init(BSP_INIT_LEDS);
}

// While advertising (and lavique-lite's blinker) already run.
void closing_steps(void) {
  pwm_change_frequency(START_UP_TONE_PERIOD_US);
  do_play_buzzer();
}
