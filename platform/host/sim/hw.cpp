#include "sim/hw.h"

#include <map>

#include "nrf_ppi.h"
#include "sim/hooks.h"
#include "sim/kernel.h"

namespace sim {

namespace {

struct PpiChannel {
  bool allocated = false;
  bool enabled = false;
  uint32_t eep = 0;
  uint32_t tep = 0;
  uint32_t fork = 0;
};

struct State {
  PpiChannel ppi[NRF_PPI_APP_CHANNEL_COUNT];
  bool timer_claimed[5] = {true, false, false, false, false};  // TIMER0: the SoftDevice's
};

State s;

std::map<uint32_t, std::function<void()>>& tasks() {
  static std::map<uint32_t, std::function<void()>> t;
  return t;
}

HookRegistrar registrar(nullptr, [] { s = State{}; }, nullptr);

}  // namespace

void hw_task(uint32_t task_address, std::function<void()> fn) { tasks()[task_address] = std::move(fn); }

void hw_trigger(uint32_t task_address) {
  auto it = tasks().find(task_address);
  if (it != tasks().end()) it->second();
}

void hw_event(uint32_t event_address) {
  for (const PpiChannel& c : s.ppi) {
    if (!c.allocated || !c.enabled || c.eep != event_address) continue;
    if (c.tep) hw_trigger(c.tep);
    if (c.fork) hw_trigger(c.fork);
  }
}

bool hw_timer_claim(int instance) {
  if (instance < 0 || instance > 4 || s.timer_claimed[instance]) return false;
  s.timer_claimed[instance] = true;
  return true;
}

void hw_timer_release(int instance) {
  if (instance > 0 && instance <= 4) s.timer_claimed[instance] = false;
}

int hw_ppi_alloc() {
  for (int i = 0; i < NRF_PPI_APP_CHANNEL_COUNT; ++i) {
    if (!s.ppi[i].allocated) {
      s.ppi[i] = PpiChannel{};
      s.ppi[i].allocated = true;
      kernel().touch();
      return i;
    }
  }
  return -1;
}

bool hw_ppi_free(int channel) {
  if (!hw_ppi_allocated(channel)) return false;
  s.ppi[channel] = PpiChannel{};
  kernel().touch();
  return true;
}

bool hw_ppi_allocated(int channel) {
  return channel >= 0 && channel < NRF_PPI_APP_CHANNEL_COUNT && s.ppi[channel].allocated;
}

void hw_ppi_assign(int channel, uint32_t eep, uint32_t tep) {
  PpiChannel& c = s.ppi[channel];
  if (c.eep != eep || c.tep != tep) kernel().touch();
  c.eep = eep;
  c.tep = tep;
}

void hw_ppi_fork(int channel, uint32_t tep) {
  PpiChannel& c = s.ppi[channel];
  if (c.fork != tep) kernel().touch();
  c.fork = tep;
}

void hw_ppi_enable(int channel, bool on) {
  PpiChannel& c = s.ppi[channel];
  if (c.enabled != on) kernel().touch();
  c.enabled = on;
}

}  // namespace sim
