// The analog side of the world: the voltages at the chip's analog inputs AIN0 to AIN7.
//
// World API for tests (the `battery V` action sets the battery). Every input the world has not
// set on its own sits at the battery voltage (0 V at power-on: nothing connected), so the
// battery reaches whichever input an image samples. Noise, when set, is added to every sample
// from the seeded generator, so a run with the same seed samples the same values.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class Analog {
 public:
  static constexpr int kInputs = 8;
  static Analog& get();

  void set_battery(double volts);
  double battery() const { return battery_; }
  // One input at its own voltage, or back to the battery.
  void set_input(int ain, double volts);
  void clear_input(int ain);
  double voltage(int ain) const;
  double vdd() const { return 3.0; }
  // Uniform noise within +-mv millivolts on every sample (0: none).
  void set_noise_mv(double mv) { noise_mv_ = mv; }
  double noise_mv() const { return noise_mv_; }
  // The next samples of this input are these counts exactly, as the SAADC delivers them,
  // whatever its gain and resolution; after them the input's voltage counts again.
  void queue_counts(int ain, const std::vector<int16_t>& counts);

  // ---- the SAADC's side ----
  // The voltage of one sample (noise included), or false and a queued count in *count.
  bool take(int ain, double* volts, int16_t* count);
  uint64_t samples() const { return samples_; }   // samples the SAADC took since power-on

  void power_on();

 private:
  Analog() = default;
  double battery_ = 0.0;
  bool own_[kInputs] = {};
  double volts_[kInputs] = {};
  double noise_mv_ = 0.0;
  std::deque<int16_t> queued_[kInputs];
  uint64_t samples_ = 0;
};

inline Analog& analog() { return Analog::get(); }

}  // namespace sim
