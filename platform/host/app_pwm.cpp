// The PWM library on a TIMER instance.
//
// The square wave is not produced edge by edge: a channel with a duty between 0 and 100 per
// cent reports its wave to the GPIO model (waveform_begin/end), which the VCD writer expands,
// and each wave appears on the trace's `buzzer` channel as "on period=Nus" and "off" (the
// products' only PWM user is their buzzer).
#include "app_pwm.h"

#include <string>

#include "fw_hooks.h"
#include "sim/gpio.h"
#include "sim/hooks.h"
#include "sim/hw.h"
#include "sim/kernel.h"
#include "sim/trace.h"

using sim::gpio;
using sim::kernel;
using sim::vtime_t;

namespace {

constexpr int kInstances = 5;
constexpr int kIrqs[kInstances] = {sim::IRQ_TIMER0, sim::IRQ_TIMER1, sim::IRQ_TIMER2, 26, 27};
constexpr uint32_t kMaxPeriodUs = 65535u * 32u;  // 16 bits at the largest prescaler (31.25 kHz)
constexpr int kPpiPerChannel = 2;

enum CbState : uint8_t { kUninit = 0, kInitialised = 1, kEnabled = 2 };

struct Chan {
  int pin = -1;
  int idle = 1;
  app_pwm_duty_t duty = 0;
  bool wave = false;
};

struct Pwm {
  app_pwm_callback_t ready = nullptr;
  vtime_t period = 0;
  uint32_t period_us = 0;
  uint8_t nch = 0;
  Chan ch[APP_PWM_CHANNELS_PER_INSTANCE];
  int ppi[APP_PWM_CHANNELS_PER_INSTANCE * kPpiPerChannel] = {};
  int nppi = 0;
  bool enabled = false;
  bool busy = false;         // a duty change not yet reported ready
  bool ready_due = false;    // its two periods are over; the interrupt reports it
  sim::Kernel::EventId ev = 0;
  bool ev_set = false;
};

Pwm pwm[kInstances];

void cancel_ready(Pwm& p) {
  if (p.ev_set) {
    kernel().cancel(p.ev);
    p.ev_set = false;
  }
}

void show(Chan& c, app_pwm_duty_t duty, const Pwm& p) {
  if (c.pin < 0) return;
  bool was_wave = c.wave;
  if (c.wave) {
    gpio().waveform_end(c.pin);
    c.wave = false;
  }
  if (duty == 0) {
    gpio().peripheral_drive(c.pin, c.idle);
  } else if (duty >= 100) {
    gpio().peripheral_drive(c.pin, c.idle ^ 1);
  } else {
    vtime_t active = p.period * duty / 100;
    sim::Waveform w{};
    w.pin = c.pin;
    w.start = kernel().now();
    w.end = sim::kForever;
    w.period = p.period;
    w.low_part = c.idle == 1 ? active : p.period - active;
    gpio().waveform_begin(w);
    c.wave = true;
    sim::emit("buzzer", "on period=" + std::to_string(p.period_us) + "us");
  }
  if (was_wave && !c.wave) sim::emit("buzzer", "off");
}

void stop_all(Pwm& p) {
  for (int i = 0; i < p.nch; ++i) {
    show(p.ch[i], 0, p);
    p.ch[i].duty = 0;
  }
  cancel_ready(p);
  p.busy = false;
  p.ready_due = false;
}

template <int N>
void pwm_irq() {
  Pwm& p = pwm[N];
  if (!p.ready_due) return;
  p.ready_due = false;
  p.busy = false;
  kernel().touch();
  if (p.ready) p.ready(N);
}

constexpr void (*kHandlers[kInstances])(void) = {pwm_irq<0>, pwm_irq<1>, pwm_irq<2>, pwm_irq<3>, pwm_irq<4>};

void end_waves() {
  for (Pwm& p : pwm) {
    for (Chan& c : p.ch) {
      if (!c.wave) continue;
      gpio().waveform_end(c.pin);
      c.wave = false;
      sim::emit("buzzer", "off");
    }
  }
}

void forget_all() {
  end_waves();
  for (Pwm& p : pwm) {
    cancel_ready(p);
    p = Pwm{};
  }
}

// The timer and the GPIOTE task stop with the rest of the chip in System OFF; a halted CPU
// leaves them running.
struct OffHook {
  OffHook() { sim::hooks().system_off.push_back(end_waves); }
} off_hook;

sim::HookRegistrar registrar(nullptr, forget_all, [] {
  for (Pwm& p : pwm) {
    cancel_ready(p);
    p.ready = nullptr;
  }
});

// The instance's TIMER number, or -1 after failing the platform's check on an instance that
// was never initialised.
int initialised(app_pwm_t const* p_instance, int line) {
  if (p_instance == nullptr || p_instance->p_cb == nullptr || p_instance->p_timer == nullptr ||
      p_instance->p_cb->state == kUninit || p_instance->p_timer->instance_id >= kInstances) {
    sim::fw_assert(line, __FILE__);
    return -1;
  }
  return p_instance->p_timer->instance_id;
}

void disable(int id, app_pwm_t const* p_instance) {
  Pwm& p = pwm[id];
  stop_all(p);
  p.enabled = false;
  kernel().irq_clear(kIrqs[id]);
  kernel().irq_disable(kIrqs[id]);
  p_instance->p_cb->state = kInitialised;
  kernel().touch();
}

}  // namespace

extern "C" {

ret_code_t app_pwm_init(app_pwm_t const* const p_instance, app_pwm_config_t const* const p_config,
                        app_pwm_callback_t p_ready_callback) {
  kernel().call(__func__);
  if (p_instance == nullptr || p_instance->p_cb == nullptr || p_instance->p_timer == nullptr ||
      p_config == nullptr || p_instance->p_timer->instance_id >= kInstances) {
    return NRF_ERROR_INVALID_PARAM;
  }
  if (p_instance->p_cb->state != kUninit) return NRF_ERROR_INVALID_STATE;
  if (p_config->num_of_channels == 0 || p_config->num_of_channels > APP_PWM_CHANNELS_PER_INSTANCE ||
      p_config->period_us == 0 || p_config->period_us > kMaxPeriodUs) {
    return NRF_ERROR_INVALID_PARAM;
  }
  for (int i = 0; i < p_config->num_of_channels; ++i) {
    if (p_config->pins[i] != APP_PWM_NOPIN && p_config->pins[i] > 31) return NRF_ERROR_INVALID_PARAM;
  }
  int id = p_instance->p_timer->instance_id;
  if (!sim::hw_timer_claim(id)) return NRF_ERROR_INVALID_STATE;
  Pwm& p = pwm[id];
  p = Pwm{};
  for (int i = 0; i < p_config->num_of_channels * kPpiPerChannel; ++i) {
    int ch = sim::hw_ppi_alloc();
    if (ch < 0) {
      for (int j = 0; j < p.nppi; ++j) sim::hw_ppi_free(p.ppi[j]);
      p = Pwm{};
      sim::hw_timer_release(id);
      return NRF_ERROR_NO_MEM;
    }
    p.ppi[p.nppi++] = ch;
  }
  // The prescaler that fits the period into 16 bits sets the period's resolution.
  uint64_t ticks = uint64_t{p_config->period_us} * 16;
  unsigned prescaler = 0;
  while ((ticks >> prescaler) > 0xFFFF) ++prescaler;
  p.period = ((ticks >> prescaler) << prescaler) * sim::kHfTick;
  p.period_us = p_config->period_us;
  p.ready = p_ready_callback;
  p.nch = p_config->num_of_channels;
  for (int i = 0; i < p.nch; ++i) {
    Chan& c = p.ch[i];
    c.idle = p_config->pin_polarity[i] == APP_PWM_POLARITY_ACTIVE_LOW ? 1 : 0;
    if (p_config->pins[i] == APP_PWM_NOPIN) continue;
    c.pin = static_cast<int>(p_config->pins[i]);
    gpio().write(c.pin, c.idle);
    gpio().cfg_output(c.pin);
    gpio().peripheral_drive(c.pin, c.idle);
  }
  sim::connect_app_irq(kIrqs[id], kHandlers[id], sim::kPrioTimer1, __LINE__, __FILE__);
  p_instance->p_cb->state = kInitialised;
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t app_pwm_uninit(app_pwm_t const* const p_instance) {
  kernel().call(__func__);
  if (p_instance == nullptr || p_instance->p_cb == nullptr || p_instance->p_timer == nullptr ||
      p_instance->p_cb->state == kUninit || p_instance->p_timer->instance_id >= kInstances) {
    return NRF_ERROR_INVALID_STATE;
  }
  int id = p_instance->p_timer->instance_id;
  Pwm& p = pwm[id];
  disable(id, p_instance);
  for (int i = 0; i < p.nch; ++i) {
    if (p.ch[i].pin < 0) continue;
    gpio().write(p.ch[i].pin, p.ch[i].idle);
    gpio().peripheral_release(p.ch[i].pin);
  }
  for (int j = 0; j < p.nppi; ++j) sim::hw_ppi_free(p.ppi[j]);
  sim::hw_timer_release(id);
  p = Pwm{};
  p_instance->p_cb->state = kUninit;
  kernel().touch();
  return NRF_SUCCESS;
}

void app_pwm_enable(app_pwm_t const* const p_instance) {
  kernel().call(__func__);
  int id = initialised(p_instance, __LINE__);
  if (id < 0) return;
  Pwm& p = pwm[id];
  if (p.enabled) return;
  stop_all(p);
  p.enabled = true;
  kernel().irq_enable(kIrqs[id]);
  p_instance->p_cb->state = kEnabled;
  kernel().touch();
}

void app_pwm_disable(app_pwm_t const* const p_instance) {
  kernel().call(__func__);
  int id = initialised(p_instance, __LINE__);
  if (id < 0) return;
  disable(id, p_instance);
}

ret_code_t app_pwm_channel_duty_set(app_pwm_t const* const p_instance, uint8_t channel, app_pwm_duty_t duty) {
  kernel().call(__func__);
  int id = initialised(p_instance, __LINE__);
  if (id < 0) return NRF_ERROR_INVALID_STATE;
  Pwm& p = pwm[id];
  if (!p.enabled) return NRF_ERROR_INVALID_STATE;
  if (channel >= p.nch || duty > 100) return NRF_ERROR_INVALID_PARAM;
  if (p.busy) return NRF_ERROR_BUSY;
  Chan& c = p.ch[channel];
  if (c.duty == duty) {
    if (p.ready) p.ready(static_cast<uint32_t>(id));
    return NRF_SUCCESS;
  }
  show(c, duty, p);
  c.duty = duty;
  p.busy = true;
  cancel_ready(p);
  p.ev = kernel().after(2 * p.period, [id] {
    Pwm& q = pwm[id];
    q.ev_set = false;
    q.ready_due = true;
    kernel().irq_pend(kIrqs[id]);
  });
  p.ev_set = true;
  kernel().touch();
  return NRF_SUCCESS;
}

app_pwm_duty_t app_pwm_channel_duty_get(app_pwm_t const* const p_instance, uint8_t channel) {
  kernel().call(__func__);
  int id = initialised(p_instance, __LINE__);
  if (id < 0 || channel >= pwm[id].nch) return 0;
  return pwm[id].ch[channel].duty;
}

bool app_pwm_busy_check(app_pwm_t const* const p_instance) {
  kernel().call(__func__);
  int id = initialised(p_instance, __LINE__);
  return id >= 0 && pwm[id].busy;
}

}  // extern "C"
