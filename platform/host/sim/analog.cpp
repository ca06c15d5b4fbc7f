#include "sim/analog.h"

#include "sim/hooks.h"
#include "sim/kernel.h"

namespace sim {

namespace {
HookRegistrar registrar([] { analog().power_on(); }, nullptr, nullptr);
}

Analog& Analog::get() {
  static Analog a;
  return a;
}

void Analog::set_battery(double volts) {
  battery_ = volts;
  kernel().touch();
}

void Analog::set_input(int ain, double volts) {
  if (ain < 0 || ain >= kInputs) return;
  own_[ain] = true;
  volts_[ain] = volts;
  kernel().touch();
}

void Analog::clear_input(int ain) {
  if (ain < 0 || ain >= kInputs) return;
  own_[ain] = false;
  kernel().touch();
}

double Analog::voltage(int ain) const {
  if (ain < 0 || ain >= kInputs) return 0.0;
  return own_[ain] ? volts_[ain] : battery_;
}

void Analog::queue_counts(int ain, const std::vector<int16_t>& counts) {
  if (ain < 0 || ain >= kInputs) return;
  for (int16_t c : counts) queued_[ain].push_back(c);
  kernel().touch();
}

bool Analog::take(int ain, double* volts, int16_t* count) {
  ++samples_;
  if (ain >= 0 && ain < kInputs && !queued_[ain].empty()) {
    *count = queued_[ain].front();
    queued_[ain].pop_front();
    return false;
  }
  double v = voltage(ain);
  if (noise_mv_ > 0) {
    // 53 random bits as a fraction in [0, 1): the same on every host.
    double u = static_cast<double>(kernel().rng()() >> 11) * (1.0 / 9007199254740992.0);
    v += (2.0 * u - 1.0) * noise_mv_ / 1000.0;
  }
  *volts = v;
  return true;
}

void Analog::power_on() {
  battery_ = 0.0;
  for (int i = 0; i < kInputs; ++i) {
    own_[i] = false;
    volts_[i] = 0.0;
    queued_[i].clear();
  }
  noise_mv_ = 0.0;
  samples_ = 0;
}

}  // namespace sim
