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
      world_did("battery " + format_number(v) + (noise > 0 ? " noise=" + format_number(noise) : ""));
      analog().set_battery(v);
      analog().set_noise_mv(noise);
    };
  });
  r.add("accel", [](const Args& a) -> Action {
    if (a.words.size() != 3 || !a.keys.empty()) throw ParseError{"usage: accel X Y Z"};
    int16_t x = parse_count(a.words[0]);
    int16_t y = parse_count(a.words[1]);
    int16_t z = parse_count(a.words[2]);
    return [x, y, z](Device&) {
      world_did("accel " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
      mpu6050().set_accel(x, y, z);
    };
  });
  // `present` brings the sensor back as it was at power-on: on the bus, taking every byte and not
  // stretching the clock, whatever `absent`, `nack` or `stretch` made of it. The clock line held
  // by `stuck` is the bus's, not the sensor's: only `free` lets go of it.
  r.add("i2c", [](const Args& a) -> Action {
    const char* usage = "usage: i2c absent|present|nack|stuck|free|stretch DURATION";
    if (a.words.size() == 2 && a.words[0] == "stretch") {
      vtime_t d = parse_duration(a.words[1]);
      return [d](Device&) {
        world_did("i2c stretch " + format_duration(d));
        mpu6050().set_stretch(d);
      };
    }
    if (a.words.size() != 1) throw ParseError{usage};
    std::string what = a.words[0];
    std::function<void()> act;
    if (what == "absent") {
      act = [] { mpu6050().set_present(false); };
    } else if (what == "present") {
      act = [] {
        mpu6050().set_present(true);
        mpu6050().set_nack_data(false);
        mpu6050().set_stretch(0);
      };
    } else if (what == "nack") {
      act = [] {
        mpu6050().set_present(true);
        mpu6050().set_nack_data(true);
      };
    } else if (what == "stuck" || what == "free") {
      act = [what] { i2c().set_stuck(what == "stuck"); };
    } else {
      throw ParseError{usage};
    }
    return [what, act](Device&) {
      world_did("i2c " + what);
      act();
    };
  });
}

}  // namespace sim
