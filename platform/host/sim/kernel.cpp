#include "sim/kernel.h"

#include <dlfcn.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sim/fw_state.h"
#include "sim/hooks.h"
#include "sim/trace.h"

namespace sim {

namespace {

struct Key {
  vtime_t t;
  int order;
  uint64_t seq;
  bool operator<(const Key& o) const {
    if (t != o.t) return t < o.t;
    if (order != o.order) return order < o.order;
    return seq < o.seq;
  }
};

struct IrqLine {
  void (*handler)(void) = nullptr;
  int prio = 0;
  bool enabled = false;
  bool pending = false;
  bool wakes = true;
};

enum class Yield { None, Deadline, Stop, CpuStopped };

// At most this many calls pass between two looks at the state of a loop that keeps changing it.
constexpr unsigned kMaxCheckGap = 16384;

// The most the firmware's blocks may spend before the kernel looks again, whatever comes next.
constexpr int32_t kMaxBudget = INT32_MAX / 2;

// The budget from `from` up to `until`: nothing once it has come, at most kMaxBudget.
int32_t budget_between(vtime_t from, vtime_t until) {
  if (until <= from) return 0;
  return until - from >= static_cast<vtime_t>(kMaxBudget) ? kMaxBudget : static_cast<int32_t>(until - from);
}

// One thread-mode platform call as the idle-loop detection sees it: which call, and from which
// block of the firmware.
struct CallSite {
  const char* name = nullptr;
  uintptr_t pc = 0;
  bool operator==(const CallSite& o) const { return name == o.name && pc == o.pc; }
};

// Where a look at the loop's state stands: asked for at a call, taken at the next block
// boundary of the code that made the call (the first look, then the second one period later).
enum class Look { None, First, Wait, Second, Again };

}  // namespace

struct Kernel::Impl {
  std::map<Key, std::function<void()>> queue;
  std::unordered_map<uint64_t, Key> by_id;
  uint64_t seq = 0;
  IrqLine irq[IRQ_COUNT];
  int npending = 0;
  uint64_t pending_mask = 0;  // bit n: IRQ n pending
  uint64_t taken = 0;
  bool in_event = false;
  // The firmware's own course runs: from its entry until the CPU leaves it (not the image's
  // constructors and destructors at loading and unloading).
  bool charging = false;
  // The core's event register: an exception return sets it, and the wait for an event
  // returns at once (clearing it) when it is set.
  bool event = false;
  bool waiting = false;  // in the sleep call, waiting for an interrupt

  // baton
  sem_t to_cpu;
  sem_t to_world;
  std::thread cpu;
  bool shutdown = false;
  Yield why = Yield::None;
  vtime_t deadline = 0;
  const std::function<bool()>* stop = nullptr;
  bool wake_pending = false;
  // Only the CPU thread moves it on (a plain store, not a locked add: it is in every platform
  // call); the world's spin guard reads it.
  std::atomic<uint64_t> progress{0};
  void step_progress() { progress.store(progress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  // firmware image
  std::string image_path;
  void* handle = nullptr;

  // idle polling detection (thread mode)
  uint64_t last_version = 0;
  uint64_t last_taken = 0;
  uint64_t last_time_reads = 0;
  unsigned streak = 0;
  unsigned next_check = 64;   // streak length of the next look at the loop's state
  unsigned check_gap = 64;    // calls between looks: longer after each look that found a change
  CallSite ring[64] = {};
  unsigned ring_pos = 0;
  // a look in progress
  Look look = Look::None;
  unsigned period = 0;        // in calls
  uintptr_t look_sp = 0;      // the stack pointer of the block that made the asking call
  uint64_t look_calls = 0;    // the call count at the first look
  vtime_t look_time = 0;
  std::vector<uint64_t> state_a;
  FwState fw;
  // Interrupts that wake nothing (the stack's own): they take time and change nothing.
  uint64_t silent = 0;
  uint64_t look_silent = 0;  // at the first look
  // A loop whose state a look has shown to repeat, with its pass and period, from this call on.
  bool verified = false;
  vtime_t verified_pass = 0;
  uint64_t verified_calls = 0;
  void stop_looking() { look = Look::None; }
};

Kernel* Kernel::the = nullptr;

Kernel& Kernel::get() {
  static Kernel k;
  the = &k;
  return k;
}

Kernel::Kernel() : impl_(new Impl) {
  sem_init(&impl_->to_cpu, 0, 0);
  sem_init(&impl_->to_world, 0, 0);
}

std::string format_time(vtime_t t) {
  uint64_t us = t / kUs;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%06" PRIu64, us / 1000000, us % 1000000);
  return buf;
}

// ---------------------------------------------------------------- events

Kernel::EventId Kernel::at(vtime_t t, std::function<void()> fn, int order) {
  if (t < now()) t = now();
  limit_budget(t);
  uint64_t id = ++impl_->seq;
  Key k{t, order, id};
  impl_->queue.emplace(k, std::move(fn));
  impl_->by_id.emplace(id, k);
  return id;
}

void Kernel::cancel(EventId id) {
  auto it = impl_->by_id.find(id);
  if (it == impl_->by_id.end()) return;
  impl_->queue.erase(it->second);
  impl_->by_id.erase(it);
}

vtime_t Kernel::next_event_time() const {
  return impl_->queue.empty() ? kForever : impl_->queue.begin()->first.t;
}

namespace {
// Whether this thread is the CPU's.
thread_local bool t_cpu_thread = false;
}  // namespace

namespace {

// Runs the earliest event; returns false if there is none.
bool run_next(Kernel::Impl* impl, vtime_t& now) {
  if (impl->queue.empty()) return false;
  auto it = impl->queue.begin();
  Key k = it->first;
  std::function<void()> fn = std::move(it->second);
  impl->queue.erase(it);
  impl->by_id.erase(k.seq);
  now = k.t;
  impl->in_event = true;
  fn();
  impl->in_event = false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- interrupts

void Kernel::irq_connect(int irq, void (*handler)(void), int priority) {
  impl_->irq[irq].handler = handler;
  impl_->irq[irq].prio = priority;
}
void Kernel::irq_set_priority(int irq, int priority) { impl_->irq[irq].prio = priority; }
int Kernel::irq_priority(int irq) const { return impl_->irq[irq].prio; }
void Kernel::irq_enable(int irq) { impl_->irq[irq].enabled = true; }
void Kernel::irq_disable(int irq) { impl_->irq[irq].enabled = false; }
void Kernel::irq_pend(int irq) {
  if (!impl_->irq[irq].pending) {
    impl_->irq[irq].pending = true;
    ++impl_->npending;
    impl_->pending_mask |= uint64_t{1} << irq;
  }
  // Taken, if it outranks what runs, at the firmware's next block boundary.
  limit_budget(now());
}
void Kernel::irq_clear(int irq) {
  if (impl_->irq[irq].pending) {
    impl_->irq[irq].pending = false;
    --impl_->npending;
    impl_->pending_mask &= ~(uint64_t{1} << irq);
  }
}
bool Kernel::irq_pending(int irq) const { return impl_->irq[irq].pending; }
void Kernel::irq_set_wakes(int irq, bool wakes) { impl_->irq[irq].wakes = wakes; }

namespace {

int best_irq(const Kernel::Impl* impl, int exec_prio, bool primask) {
  if (primask || impl->npending == 0) return -1;
  int best = -1;
  for (uint64_t m = impl->pending_mask; m != 0; m &= m - 1) {
    int i = __builtin_ctzll(m);
    const IrqLine& l = impl->irq[i];
    if (l.enabled && l.handler && l.prio < exec_prio) {
      if (best < 0 || l.prio < impl->irq[best].prio) best = i;
    }
  }
  return best;
}

}  // namespace

bool Kernel::on_cpu() const { return cpu_state_ == CpuState::Running && t_cpu_thread; }

void Kernel::take_interrupts() {
  if (impl_->in_event || !on_cpu()) return;
  fold();
  for (;;) {
    int irq = best_irq(impl_, exec_prio_, primask_);
    if (irq < 0) break;
    irq_clear(irq);
    int saved = exec_prio_;
    exec_prio_ = impl_->irq[irq].prio;
    if (impl_->irq[irq].wakes) {
      ++impl_->taken;
      touch();
    } else {
      ++impl_->silent;
    }
    rearm();
    if (watch_.interrupt) watch_.interrupt(irq);
    impl_->irq[irq].handler();
    // The handler's last blocks, after its last platform call.
    fold();
    exec_prio_ = saved;
    if (impl_->irq[irq].wakes) impl_->event = true;
  }
  rearm();
}

// ---------------------------------------------------------------- the firmware's blocks

// What the blocks may spend from now on (folded): up to `horizon`, nothing while a look at the
// loop's state waits for the next block boundary of thread mode.
void Kernel::arm(vtime_t horizon) {
  int32_t b = budget_between(now_, horizon);
  bool looking = impl_->look == Look::First || impl_->look == Look::Second || impl_->look == Look::Again;
  if (looking && exec_prio_ == kPrioThread) b = 0;
  sim_block_budget = b;
  budget0_ = b;
}

// Up to the next event or the world's deadline, nothing while an interrupt that outranks the
// running code is pending.
void Kernel::rearm() {
  fold();
  vtime_t h = next_event_time();
  if (impl_->deadline < h) h = impl_->deadline;
  if (best_irq(impl_, exec_prio_, primask_) >= 0) h = now_;
  arm(h);
}

// Something now falls due at `until` (an event, an interrupt): the blocks must not run past it.
void Kernel::limit_budget(vtime_t until) {
  int32_t allowed = budget_between(now(), until);
  if (sim_block_budget > allowed) {
    int32_t d = sim_block_budget - allowed;
    sim_block_budget -= d;
    budget0_ -= d;
  }
}

void Kernel::block() {
  if (impl_->in_event || !impl_->charging || !on_cpu()) {
    // Firmware code run outside the CPU's own course costs nothing.
    sim_block_budget = budget0_ = kMaxBudget;
    return;
  }
  // This block and the ones before it: the time passes as in a busy wait, an event at a time,
  // and an interrupt that falls due is taken here, before the block's code runs.
  int32_t used = budget0_ - sim_block_budget;
  budget0_ = sim_block_budget;
  impl_->step_progress();
  FwState::Frame f;
  f.sp = sim_block_sp;
  f.pc = sim_block_pc;
  for (size_t i = 0; i < FwState::kRegs; ++i) f.regs[i] = sim_block_regs[i];
  delay(static_cast<vtime_t>(used));
  if (impl_->look != Look::None && impl_->look != Look::Wait) look_at_block(f);
  rearm();
}

// ---------------------------------------------------------------- CPU side

void Kernel::yield_to_world(int why) {
  impl_->why = static_cast<Yield>(why);
  sem_post(&impl_->to_world);
  while (sem_wait(&impl_->to_cpu) != 0 && errno == EINTR) {
  }
  if (impl_->shutdown) {
    impl_->charging = false;
    throw CpuExit{CpuExit::Shutdown};
  }
}

// Runs events up to `target`. Returns true if it stopped early because an interrupt can be
// taken; yields to the world at its deadline and when its stop condition holds.
bool Kernel::advance(vtime_t target) {
  for (;;) {
    if (best_irq(impl_, exec_prio_, primask_) >= 0) return true;
    vtime_t tn = next_event_time();
    vtime_t lim = target < impl_->deadline ? target : impl_->deadline;
    if (tn <= lim) {
      run_next(impl_, now_);
      // Firmware code that an event ran directly is not the CPU's own course: it costs nothing.
      budget0_ = sim_block_budget;
      impl_->step_progress();
      if (impl_->stop && (*impl_->stop)()) yield_to_world(static_cast<int>(Yield::Stop));
      continue;
    }
    if (target <= impl_->deadline) {
      now_ = target;
      return false;
    }
    now_ = impl_->deadline;
    yield_to_world(static_cast<int>(Yield::Deadline));
  }
}

// A wait never ends with work due at its last moment left undone: after an interrupt it goes
// on, for no further time if none is left, until no event is due and no interrupt can be taken.
void Kernel::delay(vtime_t d) {
  fold();
  vtime_t remaining = d;
  for (;;) {
    vtime_t start = now_;
    vtime_t target = (kForever - start < remaining) ? kForever : start + remaining;
    bool irq = advance(target);
    remaining -= now_ - start;
    if (!irq) break;
    take_interrupts();
  }
  rearm();
}

void Kernel::sleep() {
  fold();
  ++sleeps_;
  for (;;) {
    if (impl_->event) {
      impl_->event = false;
      rearm();
      return;
    }
    if (best_irq(impl_, exec_prio_, primask_) < 0) {
      impl_->waiting = true;
      while (!advance(kForever)) {
      }
      impl_->waiting = false;
      for (auto& h : hooks().wait_end) h();
    }
    take_interrupts();
  }
}

bool Kernel::waiting() const { return impl_->waiting; }

void Kernel::call(const char* name, vtime_t cost) {
  ++calls_;
  last_call_ = name;
  impl_->step_progress();
  if (!on_cpu()) return;
  fold();
  if (watch_.call) watch_.call(name);
  if (exec_prio_ == kPrioThread && fast_forward_) {
    Impl& m = *impl_;
    if (version_ == m.last_version && m.taken == m.last_taken && time_reads_ == m.last_time_reads) {
      m.ring[m.ring_pos++ & 63] = CallSite{name, sim_block_pc};
      ++m.streak;
      if (m.verified) {
        // A loop shown to repeat goes on repeating until something changes: the stack's own
        // interrupts take time and change nothing, so after one it moves on again from the same
        // point of a pass, at the next block boundary, without another look at its state.
        if (m.look == Look::None && (calls_ - m.verified_calls) % m.period == 0) {
          m.look = Look::Again;
          m.look_sp = sim_block_sp;
        }
      } else if (m.look == Look::Wait ? calls_ == m.look_calls + m.period
                                      : m.look == Look::None && m.streak >= m.next_check) {
        idle_check();
      }
    } else {
      m.verified = false;
      m.streak = 0;
      m.next_check = m.check_gap;
      m.stop_looking();
      m.last_version = version_;
      m.last_taken = m.taken;
      m.last_time_reads = time_reads_;
    }
  }
  if (cost > 0) {
    // Nothing pending, no event and no world action due before the cost is paid: what delay()
    // would do, without its work.
    vtime_t target = now_ + cost;
    vtime_t h = impl_->queue.empty() ? kForever : impl_->queue.begin()->first.t;
    if (impl_->npending == 0 && target <= impl_->deadline && h > target) {
      now_ = target;
      arm(h < impl_->deadline ? h : impl_->deadline);
      return;
    }
    delay(cost);
  } else {
    take_interrupts();
  }
  rearm();
}

// Moving an idle loop on, exactly. The loop has made the same calls from the same blocks with
// a period of at most 8 calls, and nothing the firmware can observe has changed (no simulated
// state, no interrupt, no read of a time source). Its state is taken at the next block boundary
// of the code that made the call, and again at the boundary one period later: the image's
// memory, the firmware's stack, the block's address and the callee-saved registers, which at a
// block boundary hold all that the firmware keeps outside memory (the block hook is a call).
// If the two are the same, every further pass repeats this one until the next event or the
// world's next action, so time moves on by whole periods to the last pass before either. The
// loop then meets that moment in the same pass, at the same block and with the same state as
// it would have without the jump. A loop whose state changes from pass to pass (a counter, the
// poll loop that ends after a number of passes) runs every pass; the look at its state is then
// taken at longer and longer intervals.
void Kernel::idle_check() {
  Impl& m = *impl_;
  if (m.look == Look::None) {
    m.period = idle_period();
    if (m.period == 0) {
      m.next_check = m.streak + 64;
      return;
    }
    m.look = Look::First;
  } else {
    m.look = Look::Second;
  }
  m.look_sp = sim_block_sp;
}

void Kernel::look_at_block(const FwState::Frame& f) {
  Impl& m = *impl_;
  // Not yet back in the code that asked (a callback of the call, an interrupt's handler).
  if (exec_prio_ != kPrioThread || f.sp < m.look_sp) return;
  if (version_ != m.last_version || m.taken != m.last_taken || time_reads_ != m.last_time_reads) {
    m.stop_looking();
    return;
  }
  switch (m.look) {
    case Look::First:
      if (!m.fw.capture(f, m.state_a)) {
        m.stop_looking();
        m.next_check = m.streak + 64;
        return;
      }
      m.look = Look::Wait;
      m.look_calls = calls_;
      m.look_time = now_;
      m.look_silent = m.silent;
      return;
    case Look::Again:
      // A verified loop one whole number of periods on.
      m.stop_looking();
      if ((calls_ - m.verified_calls) % m.period == 0) move_on(m.verified_pass);
      return;
    default:
      break;
  }
  m.stop_looking();
  if (m.silent != m.look_silent) {
    // The stack's processing lengthened this period: measured again from the next call.
    m.next_check = m.streak + 1;
    return;
  }
  vtime_t pass = now_ - m.look_time;
  bool same = calls_ == m.look_calls + m.period && pass > 0 && m.fw.matches(f, m.state_a);
  if (!same) {
    // A loop that changes its own state: look again later, less and less often.
    if (m.check_gap < kMaxCheckGap) m.check_gap *= 2;
    m.next_check = m.streak + m.check_gap;
    return;
  }
  m.check_gap = 64;
  m.next_check = m.streak + 64;
  m.verified = true;
  m.verified_pass = pass;
  m.verified_calls = calls_;
  move_on(pass);
}

// Whole passes on, to the last pass before the next event or the world's next action.
void Kernel::move_on(vtime_t pass) {
  vtime_t limit = next_event_time();
  if (impl_->deadline < limit) limit = impl_->deadline;
  if (limit == kForever || limit <= now_) return;
  vtime_t passes = (limit - now_ - 1) / pass;
  now_ += passes * pass;
}

// The period (at most 8 calls) with which the last 64 thread-mode calls repeat, or 0.
unsigned Kernel::idle_period() const {
  const Impl& m = *impl_;
  if (m.streak < 64) return 0;
  for (unsigned p = 1; p <= 8; ++p) {
    bool ok = true;
    for (unsigned i = p; i < 64 && ok; ++i) {
      unsigned a = (m.ring_pos - 1 - i) & 63;
      unsigned b = (m.ring_pos - 1 - i + p) & 63;
      ok = m.ring[a] == m.ring[b];
    }
    if (ok) return p;
  }
  return 0;
}

void Kernel::reset(const char* why) {
  fold();
  emit("sys", std::string("reset") + (why && *why ? std::string(" reason=") + why : ""));
  impl_->charging = false;
  throw CpuExit{CpuExit::Reset};
}

void Kernel::halt(uint32_t code, uint32_t line, const std::string& file) {
  fold();
  halt_.code = code;
  halt_.line = line;
  halt_.file = file;
  halt_.time = now_;
  char buf[64];
  std::snprintf(buf, sizeof buf, "halt code=%" PRIu32 " line=%" PRIu32 " file=", code, line);
  emit("sys", buf + file);
  impl_->charging = false;
  throw CpuExit{CpuExit::Halt};
}

void Kernel::system_off() {
  fold();
  emit("sys", "system-off");
  impl_->charging = false;
  throw CpuExit{CpuExit::Off};
}

void Kernel::wake() {
  if (cpu_state_ == CpuState::Off) impl_->wake_pending = true;
}

void* Kernel::firmware_symbol(const char* name) const {
  return impl_->handle ? dlsym(impl_->handle, name) : nullptr;
}

void Kernel::on_reset(std::function<void()> hook) { hooks().reset.push_back(std::move(hook)); }

// ---------------------------------------------------------------- boot and the CPU thread

void Kernel::load_firmware() {
  for (auto& h : hooks().reset) h();
  impl_->handle = dlopen(impl_->image_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!impl_->handle) {
    std::fprintf(stderr, "cannot load the firmware image %s: %s\n", impl_->image_path.c_str(), dlerror());
    std::_Exit(2);
  }
  impl_->fw.image_loaded(impl_->handle);
  impl_->verified = false;
  impl_->streak = 0;
  impl_->stop_looking();
  impl_->next_check = 64;
  impl_->check_gap = 64;
  sim_block_budget = budget0_ = 0;
}

void Kernel::unload_firmware() {
  fold();
  for (auto& h : hooks().cpu_stop) h();
  impl_->npending = 0;
  impl_->pending_mask = 0;
  for (auto& l : impl_->irq) l = IrqLine{};
  exec_prio_ = kPrioThread;
  primask_ = false;
  impl_->event = false;
  impl_->waiting = false;
  impl_->fw.image_unloaded();
  if (impl_->handle) {
    dlclose(impl_->handle);
    impl_->handle = nullptr;
  }
  // The image's destructors are not the CPU's course.
  budget0_ = sim_block_budget;
}

void Kernel::cpu_main() {
  t_cpu_thread = true;
  impl_->fw.set_stack_top(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  while (sem_wait(&impl_->to_cpu) != 0 && errno == EINTR) {
  }
  if (impl_->shutdown) {
    sem_post(&impl_->to_world);
    return;
  }
  for (;;) {
    CpuExit::Reason reason = CpuExit::Halt;
    try {
      load_firmware();
      cpu_state_ = CpuState::Running;
      exec_prio_ = kPrioThread;
      ++boots_;
      emit("sys", "boot");
      // `main` is compiled as the C++ function `int fw_main()`.
      auto entry = reinterpret_cast<int (*)(void)>(firmware_symbol("_Z7fw_mainv"));
      if (!entry) entry = reinterpret_cast<int (*)(void)>(firmware_symbol("fw_main"));
      if (!entry) {
        std::fprintf(stderr, "firmware image %s has no main\n", impl_->image_path.c_str());
        std::_Exit(2);
      }
      rearm();
      if (boots_ == 1 && !uicr_reset_pin_) {
        // The start-up code makes P0.21 the reset pin once; the write takes effect at a reset.
        uicr_reset_pin_ = true;
        reset("reset-pin");
      }
      impl_->charging = true;
      entry();
      // main returned: the start-up code loops after it.
      halt(0, 0, "main returned");
    } catch (CpuExit& e) {
      reason = e.reason;
    }
    impl_->charging = false;
    unload_firmware();
    if (reason == CpuExit::Reset) continue;
    if (reason == CpuExit::Shutdown) {
      cpu_state_ = CpuState::NotBooted;
      sem_post(&impl_->to_world);
      return;
    }
    cpu_state_ = reason == CpuExit::Off ? CpuState::Off : CpuState::Halted;
    if (reason == CpuExit::Off) {
      for (auto& h : hooks().system_off) h();
    }
    try {
      for (;;) {
        yield_to_world(static_cast<int>(Yield::CpuStopped));
        if (impl_->wake_pending) break;
      }
    } catch (CpuExit&) {
      cpu_state_ = CpuState::NotBooted;
      sem_post(&impl_->to_world);
      return;
    }
    impl_->wake_pending = false;
    emit("sys", "wake");
  }
}

void Kernel::power_on(const std::string& image_path, uint64_t seed) {
  shutdown();
  now_ = 0;
  impl_->queue.clear();
  impl_->by_id.clear();
  impl_->seq = 0;
  impl_->npending = 0;
  impl_->pending_mask = 0;
  for (auto& l : impl_->irq) l = IrqLine{};
  impl_->taken = 0;
  impl_->event = false;
  impl_->waiting = false;
  impl_->shutdown = false;
  impl_->wake_pending = false;
  impl_->streak = 0;
  impl_->stop_looking();
  impl_->verified = false;
  impl_->next_check = 64;
  impl_->check_gap = 64;
  sim_block_budget = budget0_ = 0;
  time_reads_ = 0;
  exec_prio_ = kPrioThread;
  primask_ = false;
  version_ = 0;
  calls_ = 0;
  sleeps_ = 0;
  last_call_ = "";
  halt_ = HaltInfo{};
  boots_ = 0;
  uicr_reset_pin_ = false;
  rng_.seed(seed);
  impl_->image_path = image_path;
  for (auto& h : hooks().power_on) h();
  cpu_state_ = CpuState::NotBooted;
  impl_->cpu = std::thread([this] { cpu_main(); });
  started_ = true;
}

void Kernel::wait_world() {
  using clock = std::chrono::steady_clock;
  uint64_t seen = impl_->progress.load(std::memory_order_relaxed);
  auto since = clock::now();
  for (;;) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += 250 * 1000 * 1000;
    if (ts.tv_nsec >= 1000000000) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000;
    }
    if (sem_timedwait(&impl_->to_world, &ts) == 0) return;
    if (errno == EINTR) continue;
    uint64_t p = impl_->progress.load(std::memory_order_relaxed);
    if (p != seen) {
      seen = p;
      since = clock::now();
      continue;
    }
    double idle = std::chrono::duration<double>(clock::now() - since).count();
    if (idle > spin_guard_s_) {
      std::fprintf(stderr,
                   "spin guard: the firmware made no platform call for %.1f s of host time; "
                   "virtual time %s s, last platform call %s\n",
                   idle, format_time(now_).c_str(), last_call_);
      std::fflush(stderr);
      std::_Exit(70);
    }
  }
}

void Kernel::hand_to_cpu() {
  sem_post(&impl_->to_cpu);
  wait_world();
}

void Kernel::run_until(vtime_t deadline, const std::function<bool()>& stop) {
  if (!started_) return;
  impl_->deadline = deadline;
  impl_->stop = stop ? &stop : nullptr;
  for (;;) {
    bool cpu_can_run = cpu_state_ == CpuState::Running || cpu_state_ == CpuState::NotBooted ||
                       (cpu_state_ == CpuState::Off && impl_->wake_pending);
    if (cpu_can_run) {
      hand_to_cpu();
      if (impl_->why == Yield::Deadline || impl_->why == Yield::Stop) break;
      continue;  // the CPU stopped; time goes on here
    }
    // Halted or off: the world and the chip's free-running parts go on without the CPU.
    bool done = false;
    while (!done) {
      if (impl_->wake_pending) break;
      vtime_t tn = next_event_time();
      if (tn > deadline) {
        now_ = deadline;
        done = true;
        break;
      }
      run_next(impl_, now_);
      if (impl_->stop && (*impl_->stop)()) done = true;
    }
    if (done) break;
  }
  impl_->stop = nullptr;
}

void Kernel::shutdown() {
  if (!started_) return;
  impl_->shutdown = true;
  sem_post(&impl_->to_cpu);
  impl_->cpu.join();
  started_ = false;
  impl_->shutdown = false;
  // Drain a post the CPU thread may have left.
  while (sem_trywait(&impl_->to_world) == 0) {
  }
  while (sem_trywait(&impl_->to_cpu) == 0) {
  }
}

}  // namespace sim
