// The InvenSense MPU-6050 motion sensor on the I2C bus at address 0x68.
//
// World API for tests (the `accel X Y Z` and `i2c absent|present` actions). The model keeps
// the sensor's register file: a write sets the register pointer with its first byte and stores
// the following bytes in consecutive registers; a read returns consecutive registers from the
// pointer. The acceleration registers 0x3B to 0x40 give the world's raw counts, X, Y, Z, each
// high byte first, while the sensor is awake (PWR_MGMT_1 bit 6 clear), and 0 while it sleeps,
// as it does from power-on (PWR_MGMT_1 reads 0x40). WHO_AM_I (0x75) reads 0x68. Writing bit 7
// of PWR_MGMT_1 resets every register. The sensor has its own supply: a reset of the chip does
// not reset it; a new device (power_on) does.
#pragma once

#include <cstdint>

#include "sim/i2c.h"

namespace sim {

class Mpu6050 : public I2cDevice {
 public:
  static constexpr uint8_t kAddress = 0x68;
  static Mpu6050& get();

  void set_accel(int16_t x, int16_t y, int16_t z);
  void set_present(bool present);
  // The sensor acknowledges its address but refuses every byte written to it.
  void set_nack_data(bool nack) { nack_data_ = nack; }
  // The sensor holds the clock this long after acknowledging its address in every transfer (or
  // only in reads): a non-blocking transfer then completes after the call that started it has
  // returned.
  void set_stretch(vtime_t extra, bool reads_only = false) {
    stretch_ = extra;
    reads_only_ = reads_only;
  }
  vtime_t stretch() const { return stretch_; }
  uint8_t reg(uint8_t r) const { return regs_[r & 0x7F]; }
  bool asleep() const { return (regs_[0x6B] & 0x40) != 0; }
  // Writes of each register since power-on, for tests (SIGNAL_PATH_RESET leaves no other trace).
  unsigned writes(uint8_t r) const { return writes_[r & 0x7F]; }

  void power_on();

  uint8_t address() const override { return kAddress; }
  bool present() const override { return present_; }
  void begin(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void end() override {}
  vtime_t stretch(bool read) const override { return read || !reads_only_ ? stretch_ : 0; }

 private:
  Mpu6050();
  void reset_registers();
  uint8_t regs_[128] = {};
  unsigned writes_[128] = {};
  uint8_t ptr_ = 0;
  bool first_ = false;
  bool present_ = true;
  int16_t accel_[3] = {};
  vtime_t stretch_ = 0;
  bool reads_only_ = false;
  bool nack_data_ = false;
};

inline Mpu6050& mpu6050() { return Mpu6050::get(); }

}  // namespace sim
