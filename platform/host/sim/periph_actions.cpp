// The scenario actions of the peripherals' world: the battery, the accelerometer and its bus.
// (push, release, press and input drive pin levels and are the core's.)
#include <cmath>

#include "sim/actions.h"
#include "sim/analog.h"
#include "sim/device.h"
#include "sim/mpu6050.h"

namespace sim {

namespace {

int16_t parse_count(const std::string& s) {
  long v = parse_int(s);
  if (v < -32768 || v > 32767) throw ParseError{"acceleration counts are -32768 to 32767"};
  return static_cast<int16_t>(v);
}

}  // namespace

void register_periph_actions(ActionRegistry& r) {
  r.add("battery", [](const Args& a) -> Action {
    if (a.plain.size() != 1 || a.keys.size() > 1 || (a.keys.size() == 1 && !a.keys.count("noise"))) {
      throw ParseError{"usage: battery VOLTS [noise=MILLIVOLTS]"};
    }
    double v = parse_number(a.plain[0]);
    if (!std::isfinite(v) || v < 0.0 || v > 5.0) throw ParseError{"battery voltage must be 0 to 5 V"};
    double noise = 0.0;
    if (a.keys.count("noise")) {
      noise = parse_number(a.keys.at("noise"));
      if (!std::isfinite(noise) || noise < 0.0 || noise > 1000.0) throw ParseError{"noise must be 0 to 1000 mV"};
    }
    return [v, noise](Device&) {
      analog().set_battery(v);
      analog().set_noise_mv(noise);
    };
  });
  r.add("accel", [](const Args& a) -> Action {
    if (a.words.size() != 3 || !a.keys.empty()) throw ParseError{"usage: accel X Y Z"};
    int16_t x = parse_count(a.words[0]);
    int16_t y = parse_count(a.words[1]);
    int16_t z = parse_count(a.words[2]);
    return [x, y, z](Device&) { mpu6050().set_accel(x, y, z); };
  });
  r.add("i2c", [](const Args& a) -> Action {
    if (a.words.size() == 1 && a.words[0] == "absent") return [](Device&) { mpu6050().set_present(false); };
    if (a.words.size() == 1 && a.words[0] == "present") {
      return [](Device&) {
        mpu6050().set_present(true);
        mpu6050().set_nack_data(false);
      };
    }
    if (a.words.size() == 1 && a.words[0] == "nack") {
      return [](Device&) {
        mpu6050().set_present(true);
        mpu6050().set_nack_data(true);
      };
    }
    if (a.words.size() == 1 && a.words[0] == "stuck") return [](Device&) { i2c().set_stuck(true); };
    if (a.words.size() == 1 && a.words[0] == "free") return [](Device&) { i2c().set_stuck(false); };
    if (a.words.size() == 2 && a.words[0] == "stretch") {
      vtime_t d = parse_duration(a.words[1]);
      return [d](Device&) { mpu6050().set_stretch(d); };
    }
    throw ParseError{"usage: i2c absent|present|nack|stuck|free|stretch DURATION"};
  });
}

}  // namespace sim
