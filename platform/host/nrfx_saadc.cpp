// The SAADC with its EasyDMA double buffering, and its nrfx driver.
//
// The converter holds an active buffer and the one queued behind it, as the RESULT.PTR register
// does: when the active buffer is full the queued one takes over at once and the full one waits
// for the interrupt handler, which reports it to the driver's user.
#include "nrfx_saadc.h"

#include <cmath>
#include <deque>

#include "fw_hooks.h"
#include "sim/analog.h"
#include "sim/hooks.h"
#include "sim/hw.h"
#include "sim/kernel.h"

using sim::kernel;

namespace {

constexpr int kChannels = 8;

struct Buf {
  nrf_saadc_value_t* p = nullptr;
  uint16_t size = 0;
  uint16_t pos = 0;
};

struct State {
  bool initialised = false;
  nrfx_saadc_event_handler_t handler = nullptr;
  unsigned bits = 10;
  bool enabled[kChannels] = {};
  nrf_saadc_channel_config_t ch[kChannels] = {};
  Buf active;
  Buf next;
  bool has_active = false;
  bool has_next = false;
  std::deque<Buf> done;  // full buffers the interrupt has not reported yet
};

State s;

unsigned enabled_count() {
  unsigned n = 0;
  for (bool e : s.enabled) n += e ? 1 : 0;
  return n;
}

double input_volts(nrf_saadc_input_t in, bool* exact, int16_t* count) {
  *exact = false;
  if (in == NRF_SAADC_INPUT_VDD) return sim::analog().vdd();
  if (in >= NRF_SAADC_INPUT_AIN0 && in <= NRF_SAADC_INPUT_AIN7) {
    double v = 0.0;
    *exact = !sim::analog().take(static_cast<int>(in) - 1, &v, count);
    return v;
  }
  return 0.0;
}

nrf_saadc_value_t convert(const nrf_saadc_channel_config_t& c) {
  static constexpr double kGain[] = {1.0 / 6, 1.0 / 5, 1.0 / 4, 1.0 / 3, 1.0 / 2, 1.0, 2.0, 4.0};
  bool exact = false;
  int16_t count = 0;
  double v = input_volts(c.pin_p, &exact, &count);
  if (exact) return count;
  bool diff = c.mode == NRF_SAADC_MODE_DIFFERENTIAL;
  if (diff) {
    bool exact_n = false;
    int16_t ignored = 0;
    v -= input_volts(c.pin_n, &exact_n, &ignored);
  }
  double gain = kGain[static_cast<unsigned>(c.gain) & 7];
  double ref = c.reference == NRF_SAADC_REFERENCE_INTERNAL ? 0.6 : sim::analog().vdd() / 4.0;
  double scale = std::ldexp(1.0, static_cast<int>(diff ? s.bits - 1 : s.bits));
  long r = std::lround(v * gain / ref * scale);
  long lo = -(1L << (s.bits - 1));
  long hi = diff ? (1L << (s.bits - 1)) - 1 : (1L << s.bits) - 1;
  if (r < lo) r = lo;
  if (r > hi) r = hi;
  return static_cast<nrf_saadc_value_t>(r);
}

void sample_task() {
  if (!s.initialised || !s.has_active) return;
  for (int ch = 0; ch < kChannels && s.has_active; ++ch) {
    if (!s.enabled[ch]) continue;
    s.active.p[s.active.pos++] = convert(s.ch[ch]);
    if (s.active.pos < s.active.size) continue;
    s.done.push_back(s.active);
    sim::hw_event(NRF_SAADC_BASE + NRF_SAADC_EVENT_END);
    s.has_active = s.has_next;
    s.active = s.next;
    s.has_next = false;
    kernel().irq_pend(sim::IRQ_SAADC);
  }
  kernel().touch();
}

void saadc_irq() {
  while (!s.done.empty()) {
    Buf b = s.done.front();
    s.done.pop_front();
    nrfx_saadc_evt_t evt = {};
    evt.type = NRFX_SAADC_EVT_DONE;
    evt.data.done.p_buffer = b.p;
    evt.data.done.size = b.size;
    if (s.handler) s.handler(&evt);
  }
}

struct Tasks {
  Tasks() { sim::hw_task(NRF_SAADC_BASE + NRF_SAADC_TASK_SAMPLE, sample_task); }
} tasks;

sim::HookRegistrar registrar(nullptr, [] { s = State{}; }, [] { s = State{}; });

}  // namespace

extern "C" {

nrfx_err_t nrfx_saadc_init(nrfx_saadc_config_t const* p_config, nrfx_saadc_event_handler_t event_handler) {
  kernel().call(__func__);
  if (p_config == nullptr || event_handler == nullptr) return NRF_ERROR_INVALID_PARAM;
  if (s.initialised) return NRF_ERROR_INVALID_STATE;
  s = State{};
  s.initialised = true;
  s.handler = event_handler;
  static constexpr unsigned kBits[] = {8, 10, 12, 14};
  s.bits = kBits[static_cast<unsigned>(p_config->resolution) & 3];
  sim::connect_app_irq(sim::IRQ_SAADC, saadc_irq, p_config->interrupt_priority, __LINE__, __FILE__);
  kernel().irq_enable(sim::IRQ_SAADC);
  kernel().touch();
  return NRF_SUCCESS;
}

void nrfx_saadc_uninit(void) {
  kernel().call(__func__);
  if (!s.initialised) return;
  s = State{};
  kernel().irq_disable(sim::IRQ_SAADC);
  kernel().irq_clear(sim::IRQ_SAADC);
  kernel().touch();
}

nrfx_err_t nrfx_saadc_channel_init(uint8_t channel, nrf_saadc_channel_config_t const* p_config) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  if (channel >= kChannels || p_config == nullptr || p_config->pin_p == NRF_SAADC_INPUT_DISABLED) {
    return NRF_ERROR_INVALID_PARAM;
  }
  if (s.has_active) return NRF_ERROR_BUSY;
  s.enabled[channel] = true;
  s.ch[channel] = *p_config;
  kernel().touch();
  return NRF_SUCCESS;
}

nrfx_err_t nrfx_saadc_channel_uninit(uint8_t channel) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  if (channel >= kChannels) return NRF_ERROR_INVALID_PARAM;
  if (s.has_active) return NRF_ERROR_BUSY;
  s.enabled[channel] = false;
  kernel().touch();
  return NRF_SUCCESS;
}

nrfx_err_t nrfx_saadc_buffer_convert(nrf_saadc_value_t* buffer, uint16_t size) {
  kernel().call(__func__);
  unsigned n = enabled_count();
  if (!s.initialised || n == 0) return NRF_ERROR_INVALID_STATE;
  if (buffer == nullptr || size == 0 || size % n != 0) return NRF_ERROR_INVALID_PARAM;
  if (s.has_active && s.has_next) return NRF_ERROR_BUSY;
  Buf b;
  b.p = buffer;
  b.size = size;
  if (!s.has_active) {
    s.active = b;
    s.has_active = true;
  } else {
    s.next = b;
    s.has_next = true;
  }
  kernel().touch();
  return NRF_SUCCESS;
}

nrfx_err_t nrfx_saadc_sample(void) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  sample_task();
  kernel().take_interrupts();
  return NRF_SUCCESS;
}

nrfx_err_t nrfx_saadc_sample_convert(uint8_t channel, nrf_saadc_value_t* p_value) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  if (channel >= kChannels || !s.enabled[channel] || p_value == nullptr) return NRF_ERROR_INVALID_PARAM;
  if (s.has_active) return NRF_ERROR_BUSY;
  // Acquisition and conversion: about 10 us at the default acquisition time.
  kernel().delay(12 * sim::kUs);
  *p_value = convert(s.ch[channel]);
  kernel().touch();
  return NRF_SUCCESS;
}

bool nrfx_saadc_is_busy(void) {
  kernel().call(__func__);
  return s.has_active;
}

void nrfx_saadc_abort(void) {
  kernel().call(__func__);
  s.has_active = false;
  s.has_next = false;
  s.done.clear();
  kernel().irq_clear(sim::IRQ_SAADC);
  kernel().touch();
}

uint32_t nrfx_saadc_sample_task_get(void) {
  kernel().call(__func__);
  return NRF_SAADC_BASE + NRF_SAADC_TASK_SAMPLE;
}

}  // extern "C"
