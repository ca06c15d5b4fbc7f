#include "sim/i2c.h"

#include <cstdio>

#include "sim/gpio.h"
#include "sim/hooks.h"
#include "sim/trace.h"

namespace sim {

namespace {
HookRegistrar registrar([] { i2c().power_on(); }, nullptr, nullptr);
}

I2cBus& I2cBus::get() {
  static I2cBus b;
  return b;
}

I2cDevice* I2cBus::find(uint8_t address) const {
  for (I2cDevice* d : devices_) {
    if (d->address() == address && d->present()) return d;
  }
  return nullptr;
}

std::string format_transfer(const I2cTransfer& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02x", t.address);
  std::string s = std::string(t.read ? "read" : "write") + " addr=" + buf;
  if (!t.acked) return s + " nack";
  for (uint8_t b : t.bytes) {
    std::snprintf(buf, sizeof buf, " %02x", b);
    s += buf;
  }
  return t.data_nack ? s + " nack" : s;
}

void I2cBus::power_on() {
  log_.clear();
  stuck_ = false;
  waiter_ = nullptr;
}

void I2cBus::set_stuck(bool stuck) {
  if (stuck_ == stuck) return;
  stuck_ = stuck;
  gpio().external(kI2cSclPin, stuck ? Drive::Low : Drive::Open);
  kernel().touch();
  if (!stuck && waiter_) {
    std::function<void()> resume = std::move(waiter_);
    waiter_ = nullptr;
    resume();
  }
}

void I2cBus::record(const I2cTransfer& t) {
  if (keep_history()) log_.push_back(t);
  kernel().touch();
  emit("i2c", format_transfer(t));
}

}  // namespace sim
