// The stack's own processing time. Around each advertising event and each connection event the
// device attends, the stack runs at interrupt level 0 (radio prepare, start, processing between
// packets, post-processing) and then at level 4: that long the firmware's code, its busy waits
// and every handler of a lower priority are held back, as on the chip. These interrupts are no
// application event: the sleep call waits on through them.
//
// While the CPU runs, each window is a kernel event that pends the two levels. While it sleeps
// nothing is scheduled: a window with nothing to hold back changes nothing the firmware could
// see, so when the wait ends (at an application interrupt) the window under way at that moment,
// found from the radio schedule, holds the CPU for what is left of it.
#include <algorithm>

#include "sim/hooks.h"
#include "sim/softdevice.h"

namespace sim {
namespace sd {

namespace {

// The stack's interrupt levels: the radio's at 0, its own processing (SWI5) at 4.
constexpr int kPrioRadio = 0;
constexpr int kPrioStackWork = 4;

struct State {
  vtime_t hold0 = 0;  // what the pended level-0 and level-4 handlers still hold the CPU for
  vtime_t hold4 = 0;
  Kernel::EventId ev = 0;  // the next window, while the CPU runs
  vtime_t ev_time = kForever;
  const CpuWindow* next = nullptr;
  vtime_t last = kForever;   // the start of the last window that has held the CPU
  vtime_t extra = kForever;  // a connection event off the attended grid, met while sleeping
};

State g;

void radio_irq() {
  vtime_t d = g.hold0;
  g.hold0 = 0;
  kernel().delay(d);
}

void stack_work_irq() {
  vtime_t d = g.hold4;
  g.hold4 = 0;
  kernel().delay(d);
}

void hold(vtime_t level0, vtime_t level4) {
  if (level0 > 0) {
    g.hold0 += level0;
    kernel().irq_pend(IRQ_RADIO);
  }
  if (level4 > 0) {
    g.hold4 += level4;
    kernel().irq_pend(IRQ_SWI5);
  }
}

void cancel_window() {
  if (g.ev) kernel().cancel(g.ev);
  g.ev = 0;
  g.ev_time = kForever;
}

void window_event() {
  g.ev = 0;
  g.ev_time = kForever;
  // Asleep, the window waits for the end of the wait (if it comes before the window's).
  if (!stack().enabled || kernel().waiting()) return;
  hold(g.next->level0, g.next->level4);
  g.last = kernel().now();
  cpu_reschedule();
}

// The window under way when the wait for an event ends now, for what is left of it.
void wait_end() {
  if (!stack().enabled) return;
  vtime_t now = kernel().now();
  vtime_t start = kForever;
  const CpuWindow* w = nullptr;
  auto consider = [&](vtime_t t, const CpuWindow& kind) {
    if (t != kForever && (start == kForever || t > start)) {
      start = t;
      w = &kind;
    }
  };
  consider(air::last_adv_event(now), kAdvEventCpu);
  consider(air::last_link_event(now), kLinkEventCpu);
  if (g.extra <= now) consider(g.extra, kLinkEventCpu);
  if (w && start != g.last) {
    vtime_t end0 = start + w->level0;
    vtime_t end4 = end0 + w->level4;
    if (now < end0) {
      hold(end0 - now, w->level4);
    } else if (now < end4) {
      hold(0, end4 - now);
    }
    g.last = start;
  }
  cpu_reschedule();
}

HookRegistrar registrar([] { g = State{}; }, [] { g = State{}; },
                        [] {
                          cancel_window();
                          g = State{};
                        });

struct WaitEndHook {
  WaitEndHook() { hooks().wait_end.push_back(wait_end); }
} wait_end_hook;

}  // namespace

void cpu_connect_irqs() {
  kernel().irq_connect(IRQ_RADIO, radio_irq, kPrioRadio);
  kernel().irq_connect(IRQ_SWI5, stack_work_irq, kPrioStackWork);
  kernel().irq_set_wakes(IRQ_RADIO, false);
  kernel().irq_set_wakes(IRQ_SWI5, false);
  kernel().irq_enable(IRQ_RADIO);
  kernel().irq_enable(IRQ_SWI5);
}

void cpu_reschedule() {
  if (!stack().enabled || kernel().waiting()) return cancel_window();
  vtime_t now = kernel().now();
  vtime_t from = g.last != kForever && g.last >= now ? g.last + 1 : now;
  vtime_t adv = air::next_adv_event(from);
  vtime_t link = air::next_link_event(from);
  vtime_t t = std::min(adv, link);
  const CpuWindow* next = adv <= link ? &kAdvEventCpu : &kLinkEventCpu;
  if (g.ev && t == g.ev_time && next == g.next) return;
  cancel_window();
  if (t == kForever) return;
  g.next = next;
  g.ev_time = t;
  g.ev = kernel().at(t, window_event);
}

void cpu_link_event() {
  vtime_t now = kernel().now();
  if (air::last_link_event(now) == now || g.last == now) return;
  if (kernel().waiting()) {
    g.extra = now;
    return;
  }
  hold(kLinkEventCpu.level0, kLinkEventCpu.level4);
  g.last = now;
}

}  // namespace sd
}  // namespace sim
