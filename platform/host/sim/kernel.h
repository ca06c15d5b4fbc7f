// The simulation kernel: virtual time, the event queue, the CPU thread with its baton,
// Cortex-M interrupt priorities, reset, System OFF and the fatal halt.
//
// Two host threads take turns, never running at once:
//  - the "world" (a test or the scenario runner) owns the Device and asks for time to pass;
//  - the "CPU" runs the firmware's thread mode, and every interrupt handler nested on its stack.
// Virtual time passes while the CPU runs the firmware's own code (every basic block of it costs
// its cycles, counted by the compiler's block hook, sim/cpu_time.h), inside the platform calls it
// makes (each call's cost, a busy wait, the sleep call), and on the world thread while the CPU is
// halted, off or not booted. An interrupt whose time has come is taken at the next block
// boundary of the firmware's code, as a Cortex-M4 takes it between two instructions.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "sim/cpu_time.h"
#include "sim/fw_state.h"

namespace sim {

using vtime_t = uint64_t;  // virtual time in 1/256 us

constexpr vtime_t kUs = 256;
constexpr vtime_t kMs = 1000 * kUs;
constexpr vtime_t kSec = 1000 * kMs;
constexpr vtime_t kRtcTick = 15625;  // one tick of the 16384 Hz RTC
constexpr vtime_t kHfTick = 16;      // one tick of the 16 MHz timers
constexpr vtime_t kForever = ~vtime_t{0};

// One cycle of the 64 MHz Cortex-M4.
constexpr vtime_t kCycle = kUs / 64;
// What one platform call costs the CPU: about what a call into an SDK library routine, a driver
// or the SoftDevice's SVC interface takes on the chip (the exception entry and return of an SVC
// alone take some 30 cycles, a driver checks its arguments and touches a few registers).
constexpr vtime_t kCallCost = 1 * kUs;
// What a call that on the chip is an inline register access costs (a GPIO read or write, a task
// or event address): a load or a store on the peripheral bus.
constexpr vtime_t kRegisterCost = 4 * kCycle;

// nRF52832 interrupt numbers of the sources the platform models.
enum Irq : int {
  IRQ_POWER_CLOCK = 0,
  IRQ_RADIO = 1,
  IRQ_UARTE0 = 2,
  IRQ_TWIM0 = 3,
  IRQ_GPIOTE = 6,
  IRQ_SAADC = 7,
  IRQ_TIMER0 = 8,
  IRQ_TIMER1 = 9,
  IRQ_TIMER2 = 10,
  IRQ_RTC0 = 11,
  IRQ_RTC1 = 17,
  IRQ_SWI0 = 20,
  IRQ_SWI1 = 21,
  IRQ_SWI2 = 22,  // the SoftDevice event interrupt
  IRQ_SWI5 = 25,  // the SoftDevice's own processing at level 4
  IRQ_COUNT = 39,
};

// Priorities the platform gives its sources (lower number = more urgent).
constexpr int kPrioRtc1 = 6;
constexpr int kPrioSaadc = 6;
constexpr int kPrioGpiote = 6;
constexpr int kPrioUarte0 = 7;
constexpr int kPrioTimer1 = 7;
constexpr int kPrioTwim0 = 2;
// The stack raises its events in SWI2 at priority 6, the level of RTC1, GPIOTE and SAADC: BLE
// event handling and the timer and button handlers never preempt one another (they are taken in
// IRQ number order), and all of them preempt the UART at 7.
constexpr int kPrioSwi2 = 6;
constexpr int kPrioThread = 256;

enum class CpuState { NotBooted, Running, Halted, Off };

struct HaltInfo {
  uint32_t code = 0;
  uint32_t line = 0;
  std::string file;
  vtime_t time = 0;
};

// Thrown through the firmware's frames to end the current run of `main`.
struct CpuExit {
  enum Reason { Reset, Halt, Off, Shutdown } reason;
};

class Kernel {
 public:
  static Kernel& get();
  // Set by the first get(): the kernel every platform call reaches (sim::kernel()).
  static Kernel* the;

  // ---- time and events (either thread, whoever holds the baton) ----
  // Includes the firmware blocks run since the kernel last looked.
  vtime_t now() const { return now_ + static_cast<vtime_t>(budget0_ - sim_block_budget); }
  using EventId = uint64_t;
  // Runs fn at virtual time t (not earlier than now). Events at the same time run by `order`,
  // then in the order they were scheduled.
  EventId at(vtime_t t, std::function<void()> fn, int order = 0);
  EventId after(vtime_t d, std::function<void()> fn, int order = 0) { return at(now_ + d, std::move(fn), order); }
  void cancel(EventId id);
  vtime_t next_event_time() const;

  // ---- interrupts ----
  void irq_connect(int irq, void (*handler)(void), int priority);
  void irq_set_priority(int irq, int priority);
  int irq_priority(int irq) const;
  void irq_enable(int irq);
  void irq_disable(int irq);
  void irq_pend(int irq);
  void irq_clear(int irq);
  bool irq_pending(int irq) const;
  // Off for the stack's own interrupts: taking one is no application event, so the sleep call
  // waits on through it (on, the default, for every other source).
  void irq_set_wakes(int irq, bool wakes);
  int exec_priority() const { return exec_prio_; }
  bool in_thread_mode() const { return exec_prio_ == kPrioThread; }
  // PRIMASK: the fatal path disables every interrupt.
  void disable_all_interrupts() { primask_ = true; }

  // ---- the CPU side; only from the CPU thread, inside platform calls ----
  // Every platform entry point calls this first: it charges the call's cost, takes the
  // interrupts that outrank the running code, and feeds the spin guard.
  void call(const char* name, vtime_t cost = kCallCost);
  // The compiler's hook found the firmware's block budget spent (sim/cpu_time.cpp): the blocks
  // run since the last look are charged, what fell due is done, and a pending interrupt that
  // outranks the running code is taken, at this block boundary.
  void block();
  // Busy wait: time passes with interrupts enabled; handlers that preempt it lengthen it.
  void delay(vtime_t d);
  // Sleep until an interrupt that wakes has been taken (the SoftDevice's wait call: the stack's
  // own interrupts do not end it). Before the interrupts that end the wait are taken, the
  // hooks' wait_end run (sim/hooks.h).
  void sleep();
  // True while the CPU waits in the sleep call for an interrupt.
  bool waiting() const;
  // Any change of simulated state that the firmware or the world can observe; a loop of
  // platform calls without one is taken as idle polling and may be moved on (see call()).
  void touch() { ++version_; }
  // The firmware read a time source (the RTC counter, a TIMER capture): what it got depends on
  // the time itself, so the loop around the read is never moved on.
  void time_read() { ++time_reads_; }
  [[noreturn]] void reset(const char* why);
  [[noreturn]] void halt(uint32_t code, uint32_t line, const std::string& file);
  [[noreturn]] void system_off();
  // The System OFF wake-up source fired (a GPIO level the button library armed).
  void wake();
  // From a platform call on the CPU: takes the interrupts that outrank the running code now
  // (after the call raised one that must preempt its caller at once). Does nothing elsewhere.
  void take_interrupts();
  // True on the CPU thread while the firmware runs.
  bool on_cpu() const;
  const char* last_call() const { return last_call_; }
  uint64_t calls() const { return calls_; }
  uint64_t sleeps() const { return sleeps_; }

  // ---- state ----
  CpuState cpu_state() const { return cpu_state_; }
  const HaltInfo& halt_info() const { return halt_; }
  unsigned boots() const { return boots_; }
  std::mt19937_64& rng() { return rng_; }

  // Peripherals and SDK modules register what they do at a chip reset (every boot).
  void on_reset(std::function<void()> hook);
  // (see sim/hooks.h for the other hook kinds)

  // A symbol of the running firmware image (for the hooks the application defines).
  void* firmware_symbol(const char* name) const;

  // ---- the world side ----
  // A look for tests at what the CPU does: the name of every platform call and the number of
  // every interrupt taken, at the virtual time each happens (now()). Kept until replaced.
  struct Watch {
    std::function<void(const char* call)> call;
    std::function<void(int irq)> interrupt;
  };
  void set_watch(Watch w) { watch_ = std::move(w); }
  void power_on(const std::string& image_path, uint64_t seed);
  void shutdown();
  // Lets time pass until `deadline`, or until `stop` returns true after an event.
  void run_until(vtime_t deadline, const std::function<bool()>& stop);
  // Fast-forward of idle loops (on by default); off, every pass of every loop runs.
  void set_fast_forward(bool on) { fast_forward_ = on; }
  bool fast_forward() const { return fast_forward_; }
  // Host seconds the CPU may go without a platform call before the world gives up.
  void set_spin_guard(double host_seconds) { spin_guard_s_ = host_seconds; }
  void set_debugger_attached(bool on) { debugger_ = on; }
  bool debugger_attached() const { return debugger_; }

  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

 struct Impl;

 private:
  Kernel();
  bool advance(vtime_t target);
  // The blocks' spending so far becomes virtual time. Only where the budget guarantees that no
  // event falls inside it (anywhere but in block(), which lets the time pass event by event).
  void fold() {
    now_ += static_cast<vtime_t>(budget0_ - sim_block_budget);
    budget0_ = sim_block_budget;
  }
  void arm(vtime_t horizon);
  void rearm();
  void limit_budget(vtime_t until);
  void look_at_block(const FwState::Frame& f);
  unsigned idle_period() const;
  void idle_check();
  void move_on(vtime_t pass);
  void yield_to_world(int why);
  void load_firmware();
  void unload_firmware();
  void cpu_main();
  void wait_world();
  void hand_to_cpu();
  Impl* impl_;
  uint64_t sleeps_ = 0;
  bool uicr_reset_pin_ = false;
  bool started_ = false;
  vtime_t now_ = 0;
  // The block budget as the kernel last armed it: what the blocks have spent since is
  // budget0_ - the budget left (sim/cpu_time.h).
  int32_t budget0_ = 0;
  int exec_prio_ = kPrioThread;
  bool primask_ = false;
  uint64_t version_ = 0;
  uint64_t time_reads_ = 0;
  bool fast_forward_ = true;
  Watch watch_;
  uint64_t calls_ = 0;
  const char* last_call_ = "";
  CpuState cpu_state_ = CpuState::NotBooted;
  HaltInfo halt_;
  unsigned boots_ = 0;
  std::mt19937_64 rng_;
  double spin_guard_s_ = 20.0;
  bool debugger_ = false;
};

inline Kernel& kernel() { return Kernel::the != nullptr ? *Kernel::the : Kernel::get(); }

// Formats virtual time as seconds with 6 decimals, as the trace writes it.
std::string format_time(vtime_t t);

}  // namespace sim
