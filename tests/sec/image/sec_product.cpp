// The product part of the security test images: the frame with one of its two security
// profiles and, in profile A, the signal units' rule that a link must be MITM protected
// (apps/corvane/signal_unit.cpp, linked as it is). Texts written to NUS RX are echoed; "reset" resets
// the chip. Profile B sets its security parameters to none on every main-loop pass from
// SEC_LOCK_MS after boot on.
#include <string.h>

#include "app_error.h"
#include "app_timer.h"
#include "devio/button.h"
#include "frame/frame.h"
#include "image_config.h"
#include "nrf_log_ctrl.h"
#include "nrf.h"
#include "peer_manager.h"
#if SEC_MITM_RULE
#include "apps/corvane/signal_unit.h"
#endif  // SEC_MITM_RULE

APP_TIMER_DEF(m_lock_timer);
static volatile bool m_locked;

static void lock_handler(void* p_context) {
  (void)p_context;
  m_locked = true;
}

#if SEC_MITM_RULE
// The signal unit's connection indications and centre blink have nothing to show here.
void All_Start(void) {}
void All_Stop(void) {}
void CenterLED_timer_handler(void* p_context) { (void)p_context; }
#endif  // SEC_MITM_RULE

void gpio_init(void) {}

void timers_init(void) {
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(app_timer_create(&m_lock_timer, APP_TIMER_MODE_SINGLE_SHOT, lock_handler));
#if SEC_MITM_RULE
  APP_ERROR_CHECK(app_timer_create(&m_PairLED_timerid, APP_TIMER_MODE_REPEATED, PairLED_timer_handler));
  APP_ERROR_CHECK(app_timer_create(&m_CenterLED_timerid, APP_TIMER_MODE_REPEATED, CenterLED_timer_handler));
#endif  // SEC_MITM_RULE
}

#if SEC_MITM_RULE
// The signal unit's button handler has no gestures to serve here.
void signal_unit_push(void) {}
void signal_unit_release(void) {}
void signal_unit_button_tone(void) {}
#else
void app_button_event_handler(uint8_t pin_no, uint8_t button_action) {
  (void)pin_no;
  (void)button_action;
}
#endif  // SEC_MITM_RULE

void devices_init(void) {}

void closing_steps(void) {
  if (SEC_LOCK_MS) {
    APP_ERROR_CHECK(app_timer_start(m_lock_timer, APP_TIMER_TICKS(SEC_LOCK_MS), NULL));
  }
}

void main_loop_pass(void) {
  if (SEC_LOCK_MS) {
    // Profile B never sleeps, and from the lock on has no security parameters.
    if (m_locked) {
      (void)pm_sec_params_set(NULL);
    }
    (void)NRF_LOG_PROCESS();
  } else {
    idle_state_handle();
  }
}

// Echoes the text, or resets the chip on "reset". In profile A the signal unit's NUS handler
// hands over the text.
static void echo_or_reset(char const* text) {
  if (strcmp(text, "reset") == 0) {
    NVIC_SystemReset();
  }
  (void)nus_notify((uint8_t*)text, (uint16_t)strlen(text));
}

#if SEC_MITM_RULE
void signal_unit_command(char const* text) { echo_or_reset(text); }
#else
void nus_data_handler(ble_nus_evt_t* p_evt) {
  uint8_t buffer[NUS_TEXT_BUFFER_SIZE];
  char const* text = nus_rx_text(p_evt, buffer);
  if (text != NULL) {
    echo_or_reset(text);
  }
}
#endif  // SEC_MITM_RULE
