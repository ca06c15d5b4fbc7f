// The I2C bus of the world: the devices on it and a log of every transfer the chip made.
//
// World API for tests: i2c().log() lists the transfers in order (address, direction, whether a
// device acknowledged the address, the bytes, whether a STOP ended it); each is also written to
// the trace's `i2c` channel, e.g. "write addr=0x68 19 07 01 18 18", "read addr=0x68 01 02",
// "write addr=0x68 nack".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/kernel.h"

namespace sim {

struct I2cTransfer {
  vtime_t time;        // when its START went out
  uint8_t address;
  bool read;
  bool acked;          // a device acknowledged the address
  std::vector<uint8_t> bytes;
  bool stop;           // ended by STOP (false: a repeated START or a held bus followed)
};

// A device on the bus. The TWI master calls begin for each START addressed to a present
// device, then write or read per byte, and end at the STOP.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual uint8_t address() const = 0;
  virtual bool present() const = 0;
  virtual void begin(bool read) = 0;
  virtual void write(uint8_t byte) = 0;
  virtual uint8_t read() = 0;
  virtual void end() = 0;
  // How much longer than its bus time a transfer with this device takes (clock stretching);
  // `read`: the transfer reads from the device.
  virtual vtime_t stretch(bool read) const {
    (void)read;
    return 0;
  }
};

class I2cBus {
 public:
  static I2cBus& get();
  // Devices are attached once for the life of the process (each model from its own file).
  void attach(I2cDevice* device) { devices_.push_back(device); }
  // The present device at this address, or nullptr (the address is not acknowledged).
  I2cDevice* find(uint8_t address) const;

  const std::vector<I2cTransfer>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  void record(const I2cTransfer& t);

  void power_on() { log_.clear(); }

 private:
  I2cBus() = default;
  std::vector<I2cDevice*> devices_;
  std::vector<I2cTransfer> log_;
};

inline I2cBus& i2c() { return I2cBus::get(); }

std::string format_transfer(const I2cTransfer& t);

}  // namespace sim
