#include "sim/vcd.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <vector>

#include "sim/gpio.h"
#include "sim/hooks.h"
#include "sim/i2c.h"
#include "sim/out_file.h"

namespace sim {

namespace {

// What the file holds of a pin at a moment: a level the pin takes, a bit a peripheral draws over
// it, the end of a drawn train, the begin and end of a PWM square wave.
struct Edge {
  enum Kind : uint8_t { Level, Bit, TrainEnd, WaveBegin, WaveEnd };
  int pin;
  char value;
  Kind kind;
  Waveform wave;
};

struct PinState {
  char level = 'z';         // the GPIO's level, as far as the file has got
  char shown = 'z';         // the last value written
  bool in_train = false;    // a peripheral's drawing owns the pin
  vtime_t drawn_until = 0;  // the end of the last train drawn on it
  bool wave = false;        // a PWM square wave owns the pin
  Waveform w{};
  vtime_t period_start = 0;
  bool low_written = false;  // in this period
};

class Writer {
 public:
  bool open(const std::string& path);
  bool close();
  bool is_open() const { return file_.is_open(); }
  void sync() { file_.sync(); }
  void add(vtime_t t, const Edge& e) { pending_.emplace(t, e); }
  void flush();
  void drawn_until(int pin, vtime_t t) {
    if (t > pins_[pin].drawn_until) pins_[pin].drawn_until = t;
  }
  // A peripheral stops driving the pin at t: what it had drawn beyond is not sent.
  void release(int pin, vtime_t t) {
    for (auto it = pending_.upper_bound(t); it != pending_.end();) {
      it = it->second.pin == pin && it->second.kind == Edge::Bit ? pending_.erase(it) : std::next(it);
    }
    pins_[pin].drawn_until = t;
    add(t, Edge{pin, 0, Edge::TrainEnd, {}});
  }

 private:
  void flush_to(vtime_t until);
  void apply(vtime_t t, const Edge& e);
  void write(int pin, char v, vtime_t t);
  void header();
  void tick(unsigned long long k);
  vtime_t next_wave_edge(const PinState& p) const {
    return p.low_written ? p.period_start + p.w.low_part : p.period_start;
  }

  // The lines written since the last flush go to the file together, whole.
  OutFile file_;
  std::string text_;
  bool header_ = false;
  unsigned long long tick_ = 0;
  PinState pins_[Gpio::kPins];
  std::multimap<vtime_t, Edge> pending_;
};

Writer& writer() {
  static Writer w;
  return w;
}

// 100 ns per tick: the TWI's quarter bit at 400 kHz (625 ns) and the UART's bit (8.68 us) stay
// apart, and sigrok samples the file at 10 MHz without being told to down-sample.
unsigned long long ticks(vtime_t t) { return (static_cast<unsigned long long>(t) * 10 + kUs / 2) / kUs; }

// One letter per pin: no identifier that a reader could take for a keyword ($) or a time (#).
char id(int pin) { return "abcdefghijklmnopqrstuvwxyzABCDEF"[pin]; }

char value_of(int pin) {
  if (gpio().floating(pin)) return 'z';
  return gpio().level(pin) ? '1' : '0';
}

bool Writer::open(const std::string& path) {
  close();
  if (!file_.open(path, "the waveform")) return false;
  header_ = false;
  tick_ = 0;
  text_.clear();
  pending_.clear();
  for (int i = 0; i < Gpio::kPins; ++i) {
    pins_[i] = PinState{};
    pins_[i].level = pins_[i].shown = value_of(i);
  }
  return true;
}

void Writer::header() {
  char line[40];
  text_ += "$timescale 100ns $end\n$scope module nrf52832 $end\n";
  for (int i = 0; i < Gpio::kPins; ++i) {
    std::snprintf(line, sizeof line, "$var wire 1 %c P0_%02d $end\n", id(i), i);
    text_ += line;
  }
  text_ += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (int i = 0; i < Gpio::kPins; ++i) {
    text_ += pins_[i].shown;
    text_ += id(i);
    text_ += '\n';
  }
  text_ += "$end\n";
  header_ = true;
}

void Writer::tick(unsigned long long k) {
  char line[32];
  std::snprintf(line, sizeof line, "#%llu\n", k);
  text_ += line;
}

void Writer::write(int pin, char v, vtime_t t) {
  PinState& p = pins_[pin];
  if (v == p.shown) return;
  unsigned long long k = ticks(t);
  if (k < tick_) k = tick_;
  if (!header_) {
    // What happens at time 0 is the pins' first level.
    if (k == 0) {
      p.shown = v;
      return;
    }
    header();
  }
  p.shown = v;
  if (k != tick_) tick(k);
  tick_ = k;
  text_ += v;
  text_ += id(pin);
  text_ += '\n';
}

void Writer::apply(vtime_t t, const Edge& e) {
  PinState& p = pins_[e.pin];
  switch (e.kind) {
    case Edge::Level:
      p.level = e.value;
      if (!p.in_train && !p.wave) write(e.pin, e.value, t);
      break;
    case Edge::Bit:
      p.in_train = true;
      write(e.pin, e.value, t);
      break;
    case Edge::TrainEnd:
      // A train that another one follows keeps the pin until that one has ended.
      if (p.drawn_until > t) break;
      p.in_train = false;
      if (!p.wave) write(e.pin, p.level, t);
      break;
    case Edge::WaveBegin:
      p.wave = true;
      p.w = e.wave;
      p.period_start = e.wave.start;
      p.low_written = false;
      break;
    case Edge::WaveEnd:
      p.wave = false;
      p.level = e.value;
      if (!p.in_train) write(e.pin, p.level, t);
      break;
  }
}

void Writer::flush_to(vtime_t until) {
  for (;;) {
    int wave_pin = -1;
    vtime_t wave_t = kForever;
    for (int i = 0; i < Gpio::kPins; ++i) {
      if (pins_[i].wave && next_wave_edge(pins_[i]) < wave_t) {
        wave_t = next_wave_edge(pins_[i]);
        wave_pin = i;
      }
    }
    auto it = pending_.begin();
    if (it != pending_.end() && it->first <= until && it->first <= wave_t) {
      apply(it->first, it->second);
      pending_.erase(it);
      continue;
    }
    if (wave_pin < 0 || wave_t > until) return;
    PinState& p = pins_[wave_pin];
    if (!p.in_train) write(wave_pin, p.low_written ? '1' : '0', wave_t);
    if (p.low_written) p.period_start += p.w.period;
    p.low_written = !p.low_written;
  }
}

void Writer::flush() {
  if (!is_open()) return;
  flush_to(kernel().now());
  if (text_.empty()) return;
  file_.put(text_);
  text_.clear();
}

bool Writer::close() {
  if (!is_open()) return true;
  vtime_t end = kernel().now();
  flush_to(end);
  pending_.clear();
  if (!header_) header();
  unsigned long long k = ticks(end);
  if (k > tick_) tick(k);
  file_.put(text_);
  text_.clear();
  return file_.close();
}

constexpr int kScl = kI2cSclPin;
constexpr int kSda = kI2cSdaPin;

void release_bus() {
  Writer& w = writer();
  if (!w.is_open()) return;
  for (int pin : {kScl, kSda}) w.release(pin, kernel().now());
  w.flush();
}

// One condition or byte of the TWI master, in quarters of its bit time: SDA changes while SCL
// is low, except in START (SDA falls while SCL is high) and STOP (SDA rises while SCL is high).
void draw_bus(const I2cBusEvent& e) {
  Writer& w = writer();
  if (!w.is_open()) return;
  vtime_t q = e.bit / 4;
  vtime_t c = e.time;
  auto put = [&w](int pin, vtime_t at, int level) {
    w.add(at, Edge{pin, static_cast<char>('0' + level), Edge::Bit, {}});
  };
  switch (e.kind) {
    case I2cBusEvent::Start:
    case I2cBusEvent::Restart:
      put(kSda, c, 1);
      put(kScl, c + q, 1);
      put(kSda, c + 2 * q, 0);
      put(kScl, c + 3 * q, 0);
      break;
    case I2cBusEvent::Byte:
      for (int i = 8; i >= 0; --i) {
        put(kSda, c, i == 0 ? (e.ack ? 0 : 1) : (e.value >> (i - 1)) & 1);
        put(kScl, c + q, 1);
        put(kScl, c + 3 * q, 0);
        c += e.bit;
      }
      break;
    case I2cBusEvent::Stop:
      put(kSda, c, 0);
      put(kScl, c + q, 1);
      put(kSda, c + 2 * q, 1);
      for (int pin : {kScl, kSda}) {
        w.add(c + e.bit, Edge{pin, 0, Edge::TrainEnd, {}});
        w.drawn_until(pin, c + e.bit);
      }
      break;
  }
  w.flush();
}

// The TWIM stops with the CPU (reset, halt, System OFF) and lets go of the bus lines.
HookRegistrar registrar(nullptr, [] { release_bus(); }, [] { release_bus(); });

void listen() {
  static bool once = false;
  if (once) return;
  once = true;
  gpio().on_state([](int pin) {
    Writer& w = writer();
    if (!w.is_open()) return;
    w.add(kernel().now(), Edge{pin, value_of(pin), Edge::Level, {}});
    w.flush();
  });
  gpio().on_waveform([](int pin, const Waveform* wave) {
    Writer& w = writer();
    if (!w.is_open()) return;
    if (wave) {
      w.add(wave->start, Edge{pin, 0, Edge::WaveBegin, *wave});
    } else {
      w.add(kernel().now(), Edge{pin, value_of(pin), Edge::WaveEnd, {}});
    }
    w.flush();
  });
  i2c().on_bus_event(draw_bus);
}

}  // namespace

bool vcd_open(const std::string& path) {
  listen();
  return writer().open(path);
}

bool vcd_close() { return writer().close(); }

bool vcd_is_open() { return writer().is_open(); }

void vcd_sync() { writer().sync(); }

void vcd_uart_byte(int pin, vtime_t start, uint8_t byte, vtime_t frame_time) {
  Writer& w = writer();
  if (!w.is_open()) return;
  for (int k = 0; k < 10; ++k) {
    int bit = k == 0 ? 0 : k == 9 ? 1 : (byte >> (k - 1)) & 1;
    w.add(start + k * frame_time / 10, Edge{pin, static_cast<char>('0' + bit), Edge::Bit, {}});
  }
  w.add(start + frame_time, Edge{pin, 0, Edge::TrainEnd, {}});
  w.drawn_until(pin, start + frame_time);
  w.flush();
}

}  // namespace sim
