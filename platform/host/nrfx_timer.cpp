// TIMER0 to TIMER4 in timer mode.
//
// The counter is not stepped: it is computed from the time it last started (or was cleared)
// and the value it had then, and one kernel event is kept for the next compare match of the
// channels whose CC register was written. A match signals the compare event to the PPI,
// applies the channel's shorts and, with its interrupt enabled, pends the instance's IRQ.
#include "nrfx_timer.h"

#include "fw_hooks.h"
#include "sim/hooks.h"
#include "sim/hw.h"
#include "sim/kernel.h"

using sim::kernel;
using sim::vtime_t;

namespace {

constexpr int kInstances = 5;
constexpr int kChannels = 6;
constexpr uint32_t kBases[kInstances] = {NRF_TIMER0_BASE, NRF_TIMER1_BASE, NRF_TIMER2_BASE,
                                         NRF_TIMER3_BASE, NRF_TIMER4_BASE};
constexpr int kIrqs[kInstances] = {sim::IRQ_TIMER0, sim::IRQ_TIMER1, sim::IRQ_TIMER2, 26, 27};

struct Inst {
  bool initialised = false;
  bool running = false;
  nrfx_timer_event_handler_t handler = nullptr;
  void* context = nullptr;
  unsigned prescaler = 0;
  unsigned bits = 16;
  uint32_t cc[kChannels] = {};
  uint8_t cc_written = 0;
  uint32_t shorts = 0;
  uint8_t int_mask = 0;
  uint8_t events = 0;      // compare events waiting for the interrupt handler
  vtime_t t0 = 0;          // when the counter last had the value `base`
  uint64_t base = 0;
  sim::Kernel::EventId ev = 0;
  bool ev_set = false;
};

Inst inst[kInstances];

uint64_t wrap(const Inst& t) { return uint64_t{1} << t.bits; }
vtime_t tick(const Inst& t) { return sim::kHfTick << t.prescaler; }

uint64_t ticks_since(const Inst& t, vtime_t when) { return (when - t.t0) / tick(t); }

uint64_t counter_at(const Inst& t, vtime_t when) {
  if (!t.running) return t.base;
  return (t.base + ticks_since(t, when)) % wrap(t);
}

void cancel(Inst& t) {
  if (t.ev_set) {
    kernel().cancel(t.ev);
    t.ev_set = false;
  }
}

void schedule(int id);

// Every channel whose CC the counter reaches at `when` fires together, in channel order.
void fire(int id, vtime_t when) {
  Inst& t = inst[id];
  t.ev_set = false;
  uint64_t c = counter_at(t, when);
  bool clear = false;
  bool stop = false;
  for (int ch = 0; ch < kChannels; ++ch) {
    if (!(t.cc_written & (1u << ch)) || t.cc[ch] != c) continue;
    sim::hw_event(kBases[id] + NRF_TIMER_EVENT_COMPARE0 + 4u * ch);
    if (t.int_mask & (1u << ch)) {
      t.events |= static_cast<uint8_t>(1u << ch);
      kernel().irq_pend(kIrqs[id]);
    }
    if (t.shorts & (1u << ch)) clear = true;
    if (t.shorts & (1u << (ch + 8))) stop = true;
  }
  kernel().touch();
  if (clear) {
    t.t0 = when;
    t.base = 0;
  }
  if (stop) {
    t.base = counter_at(t, when);
    t.running = false;
  }
  schedule(id);
}

void schedule(int id) {
  Inst& t = inst[id];
  cancel(t);
  if (!t.running || t.cc_written == 0) return;
  vtime_t now = kernel().now();
  uint64_t n_now = ticks_since(t, now);
  uint64_t c = (t.base + n_now) % wrap(t);
  uint64_t best = ~uint64_t{0};
  for (int ch = 0; ch < kChannels; ++ch) {
    if (!(t.cc_written & (1u << ch))) continue;
    // Increments until the counter next shows cc: at least one.
    uint64_t steps = (t.cc[ch] + wrap(t) - c - 1) % wrap(t) + 1;
    if (steps < best) best = steps;
  }
  vtime_t when = t.t0 + (n_now + best) * tick(t);
  t.ev = kernel().at(when, [id, when] { fire(id, when); });
  t.ev_set = true;
}

template <int N>
void timer_irq() {
  Inst& t = inst[N];
  while (t.events) {
    int ch = 0;
    while (!(t.events & (1u << ch))) ++ch;
    t.events = static_cast<uint8_t>(t.events & ~(1u << ch));
    if (t.handler && (t.int_mask & (1u << ch))) {
      t.handler(static_cast<nrf_timer_event_t>(NRF_TIMER_EVENT_COMPARE0 + 4 * ch), t.context);
    }
  }
}

constexpr void (*kHandlers[kInstances])(void) = {timer_irq<0>, timer_irq<1>, timer_irq<2>, timer_irq<3>,
                                                 timer_irq<4>};

void start(int id) {
  Inst& t = inst[id];
  if (t.running) return;
  t.running = true;
  t.t0 = kernel().now();
  kernel().touch();
  schedule(id);
}

void stop(int id) {
  Inst& t = inst[id];
  if (!t.running) return;
  t.base = counter_at(t, kernel().now());
  t.running = false;
  cancel(t);
  kernel().touch();
}

void clear(int id) {
  Inst& t = inst[id];
  t.t0 = kernel().now();
  t.base = 0;
  kernel().touch();
  schedule(id);
}

// The tasks the PPI can trigger on every instance.
struct Tasks {
  Tasks() {
    for (int id = 0; id < kInstances; ++id) {
      sim::hw_task(kBases[id] + NRF_TIMER_TASK_START, [id] {
        if (inst[id].initialised) start(id);
      });
      sim::hw_task(kBases[id] + NRF_TIMER_TASK_STOP, [id] { stop(id); });
      sim::hw_task(kBases[id] + NRF_TIMER_TASK_CLEAR, [id] { clear(id); });
      for (int ch = 0; ch < kChannels; ++ch) {
        sim::hw_task(kBases[id] + NRF_TIMER_TASK_CAPTURE0 + 4u * ch, [id, ch] {
          Inst& t = inst[id];
          t.cc[ch] = static_cast<uint32_t>(counter_at(t, kernel().now()));
          t.cc_written |= static_cast<uint8_t>(1u << ch);
          schedule(id);
        });
      }
    }
  }
} tasks;

void forget_all() {
  for (Inst& t : inst) {
    cancel(t);
    t = Inst{};
  }
}

sim::HookRegistrar registrar(nullptr, forget_all, forget_all);

// The instance a driver call names; a call on an instance that was never initialised fails the
// platform's check.
int checked(nrfx_timer_t const* p_instance, int line) {
  if (p_instance == nullptr || p_instance->instance_id >= kInstances || !inst[p_instance->instance_id].initialised) {
    sim::fw_assert(line, __FILE__);
    return -1;
  }
  return p_instance->instance_id;
}

bool valid_channel(int id, uint32_t channel) {
  return channel < (id >= 3 ? 6u : 4u);
}

}  // namespace

extern "C" {

nrfx_err_t nrfx_timer_init(nrfx_timer_t const* p_instance, nrfx_timer_config_t const* p_config,
                           nrfx_timer_event_handler_t timer_event_handler) {
  kernel().call(__func__);
  if (p_instance == nullptr || p_config == nullptr || timer_event_handler == nullptr ||
      p_instance->instance_id >= kInstances) {
    return NRF_ERROR_INVALID_PARAM;
  }
  int id = p_instance->instance_id;
  if (inst[id].initialised || !sim::hw_timer_claim(id)) return NRF_ERROR_INVALID_STATE;
  Inst& t = inst[id];
  t = Inst{};
  t.initialised = true;
  t.handler = timer_event_handler;
  t.context = p_config->p_context;
  t.prescaler = static_cast<unsigned>(p_config->frequency) & 0xF;
  if (t.prescaler > 9) t.prescaler = 9;
  switch (p_config->bit_width) {
    case NRF_TIMER_BIT_WIDTH_8: t.bits = 8; break;
    case NRF_TIMER_BIT_WIDTH_24: t.bits = 24; break;
    case NRF_TIMER_BIT_WIDTH_32: t.bits = 32; break;
    default: t.bits = 16; break;
  }
  sim::connect_app_irq(kIrqs[id], kHandlers[id], p_config->interrupt_priority, __LINE__, __FILE__);
  kernel().irq_enable(kIrqs[id]);
  kernel().touch();
  return NRF_SUCCESS;
}

void nrfx_timer_uninit(nrfx_timer_t const* p_instance) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id < 0) return;
  cancel(inst[id]);
  inst[id] = Inst{};
  kernel().irq_disable(kIrqs[id]);
  kernel().irq_clear(kIrqs[id]);
  sim::hw_timer_release(id);
  kernel().touch();
}

void nrfx_timer_enable(nrfx_timer_t const* p_instance) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id >= 0) start(id);
}

void nrfx_timer_disable(nrfx_timer_t const* p_instance) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id < 0) return;
  stop(id);
  // Disabling also clears the counter (the driver's SHUTDOWN).
  inst[id].base = 0;
}

bool nrfx_timer_is_enabled(nrfx_timer_t const* p_instance) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  return id >= 0 && inst[id].running;
}

void nrfx_timer_clear(nrfx_timer_t const* p_instance) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id >= 0) clear(id);
}

uint32_t nrfx_timer_capture(nrfx_timer_t const* p_instance, nrf_timer_cc_channel_t cc_channel) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id < 0 || !valid_channel(id, cc_channel)) return 0;
  kernel().time_read();
  sim::hw_trigger(kBases[id] + NRF_TIMER_TASK_CAPTURE0 + 4u * cc_channel);
  return inst[id].cc[cc_channel];
}

void nrfx_timer_compare(nrfx_timer_t const* p_instance, nrf_timer_cc_channel_t cc_channel,
                        uint32_t cc_value, bool enable_int) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id < 0 || !valid_channel(id, cc_channel)) return;
  Inst& t = inst[id];
  t.cc[cc_channel] = static_cast<uint32_t>(cc_value & (wrap(t) - 1));
  t.cc_written |= static_cast<uint8_t>(1u << cc_channel);
  if (enable_int) {
    t.int_mask |= static_cast<uint8_t>(1u << cc_channel);
  } else {
    t.int_mask = static_cast<uint8_t>(t.int_mask & ~(1u << cc_channel));
  }
  kernel().touch();
  schedule(id);
}

void nrfx_timer_extended_compare(nrfx_timer_t const* p_instance, nrf_timer_cc_channel_t cc_channel,
                                 uint32_t cc_value, nrf_timer_short_mask_t timer_short_mask,
                                 bool enable_int) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id < 0 || !valid_channel(id, cc_channel)) return;
  Inst& t = inst[id];
  uint32_t mine = (1u << cc_channel) | (1u << (cc_channel + 8));
  t.shorts = (t.shorts & ~mine) | (static_cast<uint32_t>(timer_short_mask) & mine);
  nrfx_timer_compare(p_instance, cc_channel, cc_value, enable_int);
}

void nrfx_timer_compare_int_enable(nrfx_timer_t const* p_instance, uint32_t channel) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id < 0 || !valid_channel(id, channel)) return;
  inst[id].int_mask |= static_cast<uint8_t>(1u << channel);
  kernel().touch();
}

void nrfx_timer_compare_int_disable(nrfx_timer_t const* p_instance, uint32_t channel) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id < 0 || !valid_channel(id, channel)) return;
  inst[id].int_mask = static_cast<uint8_t>(inst[id].int_mask & ~(1u << channel));
  kernel().touch();
}

uint32_t nrfx_timer_us_to_ticks(nrfx_timer_t const* p_instance, uint32_t time_us) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id < 0) return 0;
  uint64_t ticks = (static_cast<uint64_t>(time_us) * 16) >> inst[id].prescaler;
  if (ticks > UINT32_MAX) sim::fw_assert(__LINE__, __FILE__);
  return static_cast<uint32_t>(ticks);
}

uint32_t nrfx_timer_ms_to_ticks(nrfx_timer_t const* p_instance, uint32_t time_ms) {
  kernel().call(__func__);
  int id = checked(p_instance, __LINE__);
  if (id < 0) return 0;
  uint64_t ticks = (static_cast<uint64_t>(time_ms) * 16000) >> inst[id].prescaler;
  if (ticks > UINT32_MAX) sim::fw_assert(__LINE__, __FILE__);
  return static_cast<uint32_t>(ticks);
}

uint32_t nrfx_timer_compare_event_address_get(nrfx_timer_t const* p_instance, uint32_t channel) {
  kernel().call(__func__, sim::kRegisterCost);
  if (p_instance == nullptr || p_instance->instance_id >= kInstances) return 0;
  return kBases[p_instance->instance_id] + NRF_TIMER_EVENT_COMPARE0 + 4u * channel;
}

uint32_t nrfx_timer_task_address_get(nrfx_timer_t const* p_instance, nrf_timer_task_t timer_task) {
  kernel().call(__func__, sim::kRegisterCost);
  if (p_instance == nullptr || p_instance->instance_id >= kInstances) return 0;
  return kBases[p_instance->instance_id] + static_cast<uint32_t>(timer_task);
}

}  // extern "C"
