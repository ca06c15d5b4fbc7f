// The button library: level detection through the pins' sense settings (the GPIOTE PORT event)
// and a debounce on the application timer.
//
// Every detected change re-arms the pin's sense for the opposite level and restarts the
// detection timer; when it expires, buttons whose level differs from their last reported state
// are reported. The sense settings are the GPIO model's, so they stay armed in System OFF and
// the GPIO model wakes the chip from there.
#include "app_button.h"

#include "app_timer.h"
#include "fw_hooks.h"
#include "sim/gpio.h"
#include "sim/hooks.h"
#include "sim/kernel.h"

using sim::gpio;
using sim::kernel;

namespace {

struct State {
  app_button_cfg_t const* table = nullptr;
  uint8_t count = 0;
  uint32_t delay = 0;
  bool initialised = false;
  bool enabled = false;
  bool pushed[APP_BUTTON_MAX] = {};
};

State s;
app_timer_t detect_timer_data;
const app_timer_id_t detect_timer = &detect_timer_data;

bool is_pushed_level(const app_button_cfg_t& b, int level) {
  return (level ? APP_BUTTON_ACTIVE_HIGH : APP_BUTTON_ACTIVE_LOW) == b.active_state;
}

// Sense for the level the pin does not have now, so that any change is detected.
void arm(int pin) { gpio().set_sense(pin, gpio().level(pin) ? sim::Sense::Low : sim::Sense::High); }

bool detects(int pin) {
  sim::Sense sense = gpio().sense(pin);
  int level = gpio().level(pin);
  return (sense == sim::Sense::High && level == 1) || (sense == sim::Sense::Low && level == 0);
}

void detect_timeout(void*) {
  if (!s.enabled) return;
  for (uint8_t i = 0; i < s.count && s.enabled; ++i) {
    const app_button_cfg_t& b = s.table[i];
    arm(b.pin_no);
    bool now = is_pushed_level(b, gpio().read(b.pin_no));
    if (now == s.pushed[i]) continue;
    s.pushed[i] = now;
    kernel().touch();
    b.button_handler(b.pin_no, now ? APP_BUTTON_PUSH : APP_BUTTON_RELEASE);
  }
}

void gpiote_irq() {
  if (!s.enabled) return;
  bool any = false;
  for (uint8_t i = 0; i < s.count; ++i) {
    int pin = s.table[i].pin_no;
    if (detects(pin)) {
      arm(pin);
      any = true;
    }
  }
  if (!any) return;
  // Restarting a running application timer needs a stop first: a start alone keeps its schedule.
  (void)app_timer_stop(detect_timer);
  (void)app_timer_start(detect_timer, s.delay, nullptr);
}

struct Listener {
  Listener() {
    gpio().on_change([](int pin, int) {
      if (!s.enabled) return;
      for (uint8_t i = 0; i < s.count; ++i) {
        if (s.table[i].pin_no == pin && detects(pin)) {
          kernel().irq_pend(sim::IRQ_GPIOTE);
          return;
        }
      }
    });
  }
} listener;

void forget() {
  s = State{};
  detect_timer_data = app_timer_t{};
}

// At a CPU stop the table (firmware memory) goes; the sense settings stay with the GPIO model.
sim::HookRegistrar registrar(nullptr, forget, forget);

}  // namespace

extern "C" {

ret_code_t app_button_init(app_button_cfg_t const* p_buttons, uint8_t button_count, uint32_t detection_delay) {
  kernel().call(__func__);
  if (p_buttons == nullptr || button_count == 0 || button_count > APP_BUTTON_MAX) return NRF_ERROR_INVALID_PARAM;
  for (uint8_t i = 0; i < button_count; ++i) {
    if (p_buttons[i].pin_no > 31 || p_buttons[i].button_handler == nullptr) return NRF_ERROR_INVALID_PARAM;
  }
  ret_code_t err = app_timer_create(&detect_timer, APP_TIMER_MODE_SINGLE_SHOT, detect_timeout);
  if (err != NRF_SUCCESS) return err;
  s = State{};
  s.table = p_buttons;
  s.count = button_count;
  s.delay = detection_delay;
  s.initialised = true;
  for (uint8_t i = 0; i < button_count; ++i) {
    sim::Pull pull = sim::Pull::None;
    if (p_buttons[i].pull_cfg == NRF_GPIO_PIN_PULLUP) pull = sim::Pull::Up;
    if (p_buttons[i].pull_cfg == NRF_GPIO_PIN_PULLDOWN) pull = sim::Pull::Down;
    gpio().cfg_input(p_buttons[i].pin_no, pull);
  }
  sim::connect_app_irq(sim::IRQ_GPIOTE, gpiote_irq, sim::kPrioGpiote, __LINE__, __FILE__);
  kernel().irq_enable(sim::IRQ_GPIOTE);
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t app_button_enable(void) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  for (uint8_t i = 0; i < s.count; ++i) {
    const app_button_cfg_t& b = s.table[i];
    s.pushed[i] = is_pushed_level(b, gpio().read(b.pin_no));
    arm(b.pin_no);
  }
  if (!s.enabled) kernel().touch();
  s.enabled = true;
  return NRF_SUCCESS;
}

ret_code_t app_button_disable(void) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  for (uint8_t i = 0; i < s.count; ++i) gpio().set_sense(s.table[i].pin_no, sim::Sense::None);
  if (s.enabled) kernel().touch();
  s.enabled = false;
  kernel().irq_clear(sim::IRQ_GPIOTE);
  return app_timer_stop(detect_timer);
}

bool app_button_is_pushed(uint8_t button_id) {
  kernel().call(__func__);
  return button_id < s.count && s.pushed[button_id];
}

}  // extern "C"
