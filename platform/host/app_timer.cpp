// Application timers on the RTC1 model.
//
// The RTC counts from app_timer_init at 16384 Hz. Timers are kept in the callers' app_timer_t
// storage; the library keeps the list of running ones and one kernel event for the earliest
// expiry, which pends the RTC1 interrupt. The RTC1 handler first works off the operation queue
// (start and stop requests, in order), then runs every expired timer's handler.
#include "app_timer.h"

#include <algorithm>
#include <vector>

#include "fw_hooks.h"
#include "sim/hooks.h"
#include "sim/kernel.h"

using sim::kernel;

namespace {

struct Op {
  bool start;
  app_timer_t* timer;
  uint32_t ticks;
  void* context;
  uint64_t at_tick;  // counter when the request was made
};

struct State {
  bool initialised = false;
  sim::vtime_t rtc_start = 0;
  std::vector<Op> ops;
  std::vector<app_timer_t*> running;
  uint32_t seq = 0;
  sim::Kernel::EventId compare = 0;
  bool compare_set = false;
};

State s;

void cancel_compare() {
  if (s.compare_set) {
    kernel().cancel(s.compare);
    s.compare_set = false;
  }
}

uint64_t now_tick() { return (kernel().now() - s.rtc_start) / sim::kRtcTick; }

void schedule_compare() {
  cancel_compare();
  if (s.running.empty()) return;
  uint64_t first = s.running.front()->end_tick;
  for (app_timer_t* t : s.running) first = std::min(first, t->end_tick);
  sim::vtime_t when = s.rtc_start + first * sim::kRtcTick;
  s.compare = kernel().at(when, [] {
    s.compare_set = false;
    kernel().irq_pend(sim::IRQ_RTC1);
  });
  s.compare_set = true;
}

void remove_running(app_timer_t* t) {
  s.running.erase(std::remove(s.running.begin(), s.running.end(), t), s.running.end());
}

void work_off_ops() {
  while (!s.ops.empty()) {
    Op op = s.ops.front();
    s.ops.erase(s.ops.begin());
    app_timer_t* t = op.timer;
    if (op.start) {
      if (t->active) continue;  // a running timer keeps its schedule
      t->active = 1;
      t->period = op.ticks;
      t->p_context = op.context;
      t->end_tick = op.at_tick + op.ticks;
      t->seq = ++s.seq;
      s.running.push_back(t);
    } else {
      if (!t->active) continue;
      t->active = 0;
      remove_running(t);
    }
    kernel().touch();
  }
}

app_timer_t* earliest_expired() {
  uint64_t tick = now_tick();
  app_timer_t* best = nullptr;
  for (app_timer_t* t : s.running) {
    if (t->end_tick <= tick && (!best || t->end_tick < best->end_tick ||
                                (t->end_tick == best->end_tick && t->seq < best->seq))) {
      best = t;
    }
  }
  return best;
}

void rtc1_irq() {
  work_off_ops();
  while (app_timer_t* t = earliest_expired()) {
    if (t->mode == APP_TIMER_MODE_REPEATED) {
      t->end_tick += t->period;
    } else {
      t->active = 0;
      remove_running(t);
    }
    kernel().touch();
    t->handler(t->p_context);
    work_off_ops();
  }
  schedule_compare();
}

ret_code_t enqueue(const Op& op) {
  if (s.ops.size() >= APP_TIMER_CONFIG_OP_QUEUE_SIZE) return NRF_ERROR_NO_MEM;
  s.ops.push_back(op);
  kernel().touch();
  kernel().irq_pend(sim::IRQ_RTC1);
  kernel().take_interrupts();
  return NRF_SUCCESS;
}

sim::HookRegistrar registrar(nullptr, [] { s = State{}; }, [] {
  cancel_compare();
  s = State{};
});

}  // namespace

extern "C" {

ret_code_t app_timer_init(void) {
  kernel().call(__func__);
  if (s.initialised) return NRF_SUCCESS;
  s.initialised = true;
  s.rtc_start = kernel().now();
  sim::connect_app_irq(sim::IRQ_RTC1, rtc1_irq, APP_TIMER_CONFIG_IRQ_PRIORITY, __LINE__, __FILE__);
  kernel().irq_enable(sim::IRQ_RTC1);
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t app_timer_create(app_timer_id_t const* p_timer_id, app_timer_mode_t mode,
                            app_timer_timeout_handler_t timeout_handler) {
  kernel().call(__func__);
  if (p_timer_id == nullptr || *p_timer_id == nullptr || timeout_handler == nullptr) return NRF_ERROR_INVALID_PARAM;
  app_timer_t* t = *p_timer_id;
  if (t->active) return NRF_ERROR_INVALID_STATE;
  *t = app_timer_t{};
  t->handler = timeout_handler;
  t->mode = static_cast<uint8_t>(mode);
  t->created = 1;
  kernel().touch();
  return NRF_SUCCESS;
}

ret_code_t app_timer_start(app_timer_id_t timer_id, uint32_t timeout_ticks, void* p_context) {
  kernel().call(__func__);
  if (timer_id == nullptr || timeout_ticks < APP_TIMER_MIN_TIMEOUT_TICKS || timeout_ticks > APP_TIMER_MAX_CNT_VAL) {
    return NRF_ERROR_INVALID_PARAM;
  }
  if (!s.initialised || !timer_id->created) return NRF_ERROR_INVALID_STATE;
  return enqueue(Op{true, timer_id, timeout_ticks, p_context, now_tick()});
}

ret_code_t app_timer_stop(app_timer_id_t timer_id) {
  kernel().call(__func__);
  if (timer_id == nullptr) return NRF_ERROR_INVALID_PARAM;
  if (!s.initialised || !timer_id->created) return NRF_ERROR_INVALID_STATE;
  return enqueue(Op{false, timer_id, 0, nullptr, now_tick()});
}

ret_code_t app_timer_stop_all(void) {
  kernel().call(__func__);
  for (app_timer_t* t : s.running) t->active = 0;
  s.running.clear();
  s.ops.clear();
  cancel_compare();
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t app_timer_cnt_get(void) {
  kernel().call(__func__);
  if (!s.initialised) return 0;
  kernel().time_read();
  return static_cast<uint32_t>(now_tick() & APP_TIMER_MAX_CNT_VAL);
}

uint32_t app_timer_cnt_diff_compute(uint32_t ticks_to, uint32_t ticks_from) {
  return (ticks_to - ticks_from) & APP_TIMER_MAX_CNT_VAL;
}

}  // extern "C"
