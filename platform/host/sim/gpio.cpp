#include "sim/gpio.h"

#include "sim/hooks.h"
#include "sim/trace.h"

namespace sim {

namespace {
HookRegistrar registrar([] { gpio().power_on(); }, [] { gpio().reset(); }, nullptr);

// A pin whose level already matches its sense wakes the chip as soon as it is off.
struct OffCheck {
  OffCheck() {
    hooks().system_off.push_back([] {
      for (int i = 0; i < Gpio::kPins; ++i) {
        Sense s = gpio().sense(i);
        int l = gpio().level(i);
        if ((s == Sense::High && l == 1) || (s == Sense::Low && l == 0)) kernel().wake();
      }
    });
  }
} off_check;

// What the world wires to the chip's pins for good, besides what a scenario drives: the UART
// cable's receiver pulls the TX line (P0.06) up and its idle transmitter holds the RX line
// (P0.08) high; the accelerometer's bus has its pull-up resistors on SDA (P0.26) and SCL (P0.27).
struct Wiring {
  Wiring() {
    for (int pin : {6, 8, 26, 27}) gpio().wire_pull(pin, Pull::Up);
  }
} wiring;
}

Gpio& Gpio::get() {
  static Gpio g;
  return g;
}

int Gpio::compute(int pin) const {
  const Pin& p = pins_[pin];
  if (p.periph) return p.periph_level;
  if (p.output) return p.latch;
  if (p.ext == Drive::Low) return 0;
  if (p.ext == Drive::High) return 1;
  if (p.pull != Pull::None) return p.pull == Pull::Up ? 1 : 0;
  if (wire_[pin] != Pull::None) return wire_[pin] == Pull::Up ? 1 : 0;
  return 0;  // floating (reads 0 here)
}

bool Gpio::floating(int pin) const {
  const Pin& p = pins_[pin];
  return !p.periph && !p.output && p.ext == Drive::Open && p.pull == Pull::None && wire_[pin] == Pull::None;
}

void Gpio::update(int pin, bool) {
  Pin& p = pins_[pin];
  int l = compute(pin);
  bool f = floating(pin);
  if (l == p.level) {
    if (f != p.floating) {
      p.floating = f;
      for (auto& fn : state_listeners_) fn(pin);
    }
    return;
  }
  bool first = p.level < 0;
  p.level = l;
  p.floating = f;
  kernel().touch();
  if (keep_history()) history_.push_back(PinChange{kernel().now(), pin, l});
  for (auto& fn : state_listeners_) fn(pin);
  if ((p.output || p.periph) && p.wave < 0 && !first) {
    emit("pin", std::to_string(pin) + " " + std::to_string(l));
  }
  for (auto& f : listeners_) f(pin, l);
  if (kernel().cpu_state() == CpuState::Off) {
    if ((p.sense == Sense::High && l == 1) || (p.sense == Sense::Low && l == 0)) kernel().wake();
  }
}

void Gpio::cfg_output(int pin) {
  Pin& p = pins_[pin];
  if (!p.output || p.input_connected || p.pull != Pull::None) kernel().touch();
  p.output = true;
  p.input_connected = false;
  p.pull = Pull::None;
  p.sense = Sense::None;
  update(pin);
}

void Gpio::cfg_input(int pin, Pull pull) {
  Pin& p = pins_[pin];
  if (p.output || !p.input_connected || p.pull != pull) kernel().touch();
  p.output = false;
  p.input_connected = true;
  p.pull = pull;
  p.sense = Sense::None;
  update(pin);
}

void Gpio::cfg_default(int pin) {
  Pin& p = pins_[pin];
  p.output = false;
  p.input_connected = false;
  p.pull = Pull::None;
  p.sense = Sense::None;
  kernel().touch();
  update(pin);
}

void Gpio::write(int pin, int level) {
  Pin& p = pins_[pin];
  int v = level ? 1 : 0;
  if (p.latch == v) return;
  p.latch = v;
  kernel().touch();
  update(pin);
}

void Gpio::toggle(int pin) { write(pin, pins_[pin].latch ^ 1); }

int Gpio::read(int pin) const {
  const Pin& p = pins_[pin];
  if (p.output) return p.level;  // the input buffer of an output reads its own level
  if (!p.input_connected) return 0;
  return p.level;
}

int Gpio::out(int pin) const { return pins_[pin].latch; }
bool Gpio::is_output(int pin) const { return pins_[pin].output; }
Pull Gpio::pull(int pin) const { return pins_[pin].pull; }

void Gpio::set_sense(int pin, Sense s) {
  if (pins_[pin].sense != s) kernel().touch();
  pins_[pin].sense = s;
}
Sense Gpio::sense(int pin) const { return pins_[pin].sense; }

void Gpio::peripheral_drive(int pin, int level) {
  Pin& p = pins_[pin];
  p.periph = true;
  p.periph_level = level ? 1 : 0;
  update(pin);
}

void Gpio::peripheral_release(int pin) {
  pins_[pin].periph = false;
  update(pin);
}

void Gpio::waveform_begin(const Waveform& w) {
  waveform_end(w.pin);
  if (!keep_history()) {
    // Only the running waveforms are kept: drop the ended ones and renumber the pins' indices.
    std::vector<Waveform> running;
    for (Pin& p : pins_) {
      if (p.wave < 0) continue;
      running.push_back(waveforms_[p.wave]);
      p.wave = static_cast<int>(running.size()) - 1;
    }
    waveforms_.swap(running);
  }
  waveforms_.push_back(w);
  waveforms_.back().end = kForever;
  pins_[w.pin].wave = static_cast<int>(waveforms_.size()) - 1;
  kernel().touch();
  for (auto& fn : wave_listeners_) fn(w.pin, &waveforms_.back());
}

void Gpio::waveform_end(int pin) {
  Pin& p = pins_[pin];
  if (p.wave < 0) return;
  waveforms_[p.wave].end = kernel().now();
  p.wave = -1;
  kernel().touch();
  for (auto& fn : wave_listeners_) fn(pin, nullptr);
}

void Gpio::external(int pin, Drive d) {
  pins_[pin].ext = d;
  update(pin);
}

Drive Gpio::external(int pin) const { return pins_[pin].ext; }

int Gpio::level(int pin) const {
  const Pin& p = pins_[pin];
  if (p.wave >= 0) {
    const Waveform& w = waveforms_[p.wave];
    vtime_t phase = (kernel().now() - w.start) % w.period;
    return phase < w.low_part ? 0 : 1;
  }
  return p.level;
}

void Gpio::on_change(std::function<void(int, int)> fn) { listeners_.push_back(std::move(fn)); }
void Gpio::on_state(std::function<void(int)> fn) { state_listeners_.push_back(std::move(fn)); }
void Gpio::on_waveform(std::function<void(int, const Waveform*)> fn) { wave_listeners_.push_back(std::move(fn)); }

int Gpio::level_at(int pin, vtime_t t) const {
  int l = -1;
  for (const auto& c : history_) {
    if (c.time > t) break;
    if (c.pin == pin) l = c.level;
  }
  return l < 0 ? 0 : l;
}

void Gpio::reset() {
  for (int i = 0; i < kPins; ++i) {
    Pin& p = pins_[i];
    if (p.wave >= 0) waveform_end(i);
    Drive ext = p.ext;
    bool driven = p.output || p.periph;
    int level = p.level;
    p = Pin{};
    p.ext = ext;
    p.level = level;
    update(i, driven);
  }
}

void Gpio::power_on() {
  for (int i = 0; i < kPins; ++i) {
    pins_[i] = Pin{};
    pins_[i].level = compute(i);
    pins_[i].floating = floating(i);
  }
  history_.clear();
  waveforms_.clear();
}

}  // namespace sim
