// The I2C bus of the world: the devices on it, a held clock line, and a log of every transfer
// the chip made.
//
// World API for tests: i2c().log() lists the transfers in order (address, direction, whether a
// device acknowledged the address, the bytes, whether the device refused a data byte, whether a
// STOP ended it); each is also written to the trace's `i2c` channel when it ends, e.g.
// "write addr=0x68 19 07 01 18 18", "read addr=0x68 01 02", "write addr=0x68 nack" (address not
// acknowledged), "write addr=0x68 6b nack" (the data byte 6b not acknowledged).
// set_stuck(true) holds SCL low: a transfer in flight stops at its next bit and goes on from
// there once the line is let go; a transfer started meanwhile waits before its START.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/kernel.h"

namespace sim {

// The bus's lines on the board (pulled up there, see gpio.cpp).
constexpr int kI2cSclPin = 27;
constexpr int kI2cSdaPin = 26;

struct I2cTransfer {
  vtime_t time;        // when its START went out
  uint8_t address;
  bool read;
  bool acked;          // a device acknowledged the address
  std::vector<uint8_t> bytes;
  bool stop;           // ended by STOP (false: a repeated START or a held bus followed)
  bool data_nack = false;  // the device refused the last byte of `bytes`
};

// One condition or byte on the wire, as the TWI master puts it there: a hook for drawing the
// bus (a byte's nine clocks start at `time`; START, repeated START and STOP take one bit time).
struct I2cBusEvent {
  enum Kind { Start, Restart, Byte, Stop } kind;
  vtime_t time;
  vtime_t bit;        // one bit time
  uint8_t value = 0;  // the byte (address byte with its direction bit, or data)
  bool ack = false;   // the receiver acknowledged the byte
};

// A device on the bus. The TWI master calls begin for each START addressed to a present
// device, then write or read per byte, and end at the STOP.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual uint8_t address() const = 0;
  virtual bool present() const = 0;
  virtual void begin(bool read) = 0;
  // Returns whether the device acknowledges the byte.
  virtual bool write(uint8_t byte) = 0;
  virtual uint8_t read() = 0;
  virtual void end() = 0;
  // How long the device holds the clock low after acknowledging its address (clock
  // stretching); `read`: the transfer reads from the device.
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

  // The clock line held low (a device hung mid-transfer), or let go; P0.27 reads low meanwhile.
  void set_stuck(bool stuck);
  bool stuck() const { return stuck_; }
  // The master's next step, run when the line is let go (one waiter: the one master).
  void wait_for_clock(std::function<void()> resume) { waiter_ = std::move(resume); }
  void cancel_wait() { waiter_ = nullptr; }

  // Every condition and byte the master puts on the wire.
  void on_bus_event(std::function<void(const I2cBusEvent&)> listener) { listener_ = std::move(listener); }
  void bus_event(const I2cBusEvent& e) {
    if (listener_) listener_(e);
  }

  void power_on();

 private:
  I2cBus() = default;
  std::vector<I2cDevice*> devices_;
  std::vector<I2cTransfer> log_;
  bool stuck_ = false;
  std::function<void()> waiter_;
  std::function<void(const I2cBusEvent&)> listener_;
};

inline I2cBus& i2c() { return I2cBus::get(); }

std::string format_transfer(const I2cTransfer& t);

}  // namespace sim
