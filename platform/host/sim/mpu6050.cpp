#include "sim/mpu6050.h"

#include "sim/hooks.h"

namespace sim {

namespace {

constexpr uint8_t kAccelXoutH = 0x3B;
constexpr uint8_t kSignalPathReset = 0x68;
constexpr uint8_t kPwrMgmt1 = 0x6B;
constexpr uint8_t kWhoAmI = 0x75;

HookRegistrar registrar([] { mpu6050().power_on(); }, nullptr, nullptr);

struct Attach {
  Attach() { i2c().attach(&mpu6050()); }
} attach;

}  // namespace

Mpu6050& Mpu6050::get() {
  static Mpu6050 m;
  return m;
}

Mpu6050::Mpu6050() { reset_registers(); }

void Mpu6050::reset_registers() {
  for (uint8_t& r : regs_) r = 0;
  regs_[kPwrMgmt1] = 0x40;
  regs_[kWhoAmI] = kAddress;
}

void Mpu6050::power_on() {
  reset_registers();
  for (unsigned& w : writes_) w = 0;
  ptr_ = 0;
  first_ = false;
  present_ = true;
  accel_[0] = accel_[1] = accel_[2] = 0;
  stretch_ = 0;
  reads_only_ = false;
  nack_data_ = false;
}

void Mpu6050::set_accel(int16_t x, int16_t y, int16_t z) {
  accel_[0] = x;
  accel_[1] = y;
  accel_[2] = z;
  kernel().touch();
}

void Mpu6050::set_present(bool present) {
  present_ = present;
  kernel().touch();
}

void Mpu6050::begin(bool read) { first_ = !read; }

bool Mpu6050::write(uint8_t byte) {
  if (nack_data_) return false;
  if (first_) {
    ptr_ = byte & 0x7F;
    first_ = false;
    return true;
  }
  uint8_t r = ptr_;
  ptr_ = (ptr_ + 1) & 0x7F;
  ++writes_[r];
  if (r == kWhoAmI) return true;  // read-only
  if (r == kPwrMgmt1 && (byte & 0x80)) {
    reset_registers();
    return true;
  }
  // The signal path reset bits clear themselves.
  regs_[r] = r == kSignalPathReset ? 0 : byte;
  return true;
}

uint8_t Mpu6050::read() {
  uint8_t r = ptr_;
  ptr_ = (ptr_ + 1) & 0x7F;
  if (r >= kAccelXoutH && r < kAccelXoutH + 6) {
    if (asleep()) return 0;
    uint16_t v = static_cast<uint16_t>(accel_[(r - kAccelXoutH) / 2]);
    return (r - kAccelXoutH) % 2 == 0 ? static_cast<uint8_t>(v >> 8) : static_cast<uint8_t>(v & 0xFF);
  }
  return regs_[r];
}

}  // namespace sim
