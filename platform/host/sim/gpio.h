// The GPIO port of the chip and the electrical side of its pins.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/kernel.h"

namespace sim {

enum class Pull { None, Down, Up };
enum class Drive { Open, Low, High };  // what the world connects to a pin
enum class Sense { None, High, Low };

struct PinChange {
  vtime_t time;
  int pin;
  int level;
};

// A stretch of square wave that a peripheral (the PWM) put on a pin; the VCD writer expands it.
struct Waveform {
  int pin;
  vtime_t start;
  vtime_t end;         // kForever while running
  vtime_t period;      // in virtual time units
  vtime_t low_part;    // time the pin is low in each period, from the period's start
};

class Gpio {
 public:
  static constexpr int kPins = 32;
  static Gpio& get();

  // ---- firmware side (the nrf_gpio calls) ----
  void cfg_output(int pin);
  void cfg_input(int pin, Pull pull);
  void cfg_default(int pin);   // disconnected input, the reset state
  void write(int pin, int level);
  void toggle(int pin);
  int read(int pin) const;     // the input buffer's level (0 when the buffer is disconnected)
  int out(int pin) const;      // the output latch
  bool is_output(int pin) const;
  Pull pull(int pin) const;
  void set_sense(int pin, Sense s);
  Sense sense(int pin) const;

  // ---- peripheral side ----
  // A peripheral takes the pin over (UART TX, the PWM through a GPIOTE task) and drives it.
  void peripheral_drive(int pin, int level);
  void peripheral_release(int pin);
  // The PWM reports a square wave instead of every edge; the pin's level during it is computed.
  void waveform_begin(const Waveform& w);
  void waveform_end(int pin);

  // ---- world side ----
  void external(int pin, Drive d);
  Drive external(int pin) const;
  // A resistor the board or a cable puts on a pin for good: the level of a pin that nothing
  // else drives or pulls. Set once, before the first device powers on.
  void wire_pull(int pin, Pull p) { wire_[pin] = p; }
  int level(int pin) const;    // the electrical level of the pin now
  // Nothing drives or pulls the pin (its level reads 0).
  bool floating(int pin) const;

  // Called on every change of a pin's electrical level (not for the edges inside a waveform).
  // Listeners are registered once and kept for the life of the process.
  void on_change(std::function<void(int pin, int level)> fn);
  // Called whenever a pin's level or its floating state changes (for the waveform writer).
  void on_state(std::function<void(int pin)> fn);
  // Called when a square wave begins on a pin (with it) and when it ends (with nullptr).
  void on_waveform(std::function<void(int pin, const Waveform* w)> fn);

  // Every change of a pin's level is kept while the world keeps its history (keep_history() in
  // trace.h); otherwise only the running waveforms are.
  const std::vector<PinChange>& history() const { return history_; }
  const std::vector<Waveform>& waveforms() const { return waveforms_; }
  // Level of a pin at an earlier time, from the history.
  int level_at(int pin, vtime_t t) const;

  void reset();        // chip reset: every pin back to a disconnected input
  void power_on();     // a new device: the world's drives and the history cleared too

 private:
  Gpio() = default;
  int compute(int pin) const;
  void update(int pin, bool was_driven = false);
  struct Pin {
    bool output = false;
    bool input_connected = false;
    Pull pull = Pull::None;
    int latch = 0;
    Sense sense = Sense::None;
    bool periph = false;
    int periph_level = 1;
    Drive ext = Drive::Open;
    int level = 0;
    bool floating = true;
    int wave = -1;  // index into waveforms_ while a waveform runs
  };
  Pin pins_[kPins];
  Pull wire_[kPins] = {};
  std::vector<PinChange> history_;
  std::vector<Waveform> waveforms_;
  std::vector<std::function<void(int, int)>> listeners_;
  std::vector<std::function<void(int)>> state_listeners_;
  std::vector<std::function<void(int, const Waveform*)>> wave_listeners_;
};

inline Gpio& gpio() { return Gpio::get(); }

}  // namespace sim
