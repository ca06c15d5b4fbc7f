// The MPU-6050 driver on the simulated bus: wake-up, the configuration burst, the
// acceleration read, a silent bus, refused bytes, a held bus, start errors, refused lengths
// and a transfer that ends late.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpu6050/app_mpu.h"
#include "mpu6050/image/mpu_commands.h"
#include "nrf_error.h"
#include "periph/mailbox.h"
#include "sim/device.h"
#include "sim/i2c.h"
#include "sim/mpu6050.h"

namespace {

using sim::kMs;

class Mpu : public ::testing::Test {
 protected:
  sim::Device dev{"mpu_image"};
  Mailbox mb{dev};

  std::vector<std::string> bus() { return dev.trace_payloads("i2c"); }
  accel_values_t values() { return mb.get<accel_values_t>("mpu_values"); }
  void set_values(int16_t x, int16_t y, int16_t z) { *mb.var<accel_values_t>("mpu_values") = accel_values_t{z, y, x}; }
};

TEST_F(Mpu, InitResetsTheSignalPathsAndWakesTheSensor) {
  ASSERT_EQ(mb.call(CMD_INIT), 0u);
  EXPECT_EQ(bus(), (std::vector<std::string>{"write addr=0x68 68 07", "write addr=0x68 6b 01"}));
  EXPECT_FALSE(sim::mpu6050().asleep());
}

// The event handler sets no flag for either NACK: the wait runs out.
TEST_F(Mpu, ASensorThatRefusesItsAddressOrItsBytesTimesInitOutAndNothingFurtherIsSent) {
  sim::mpu6050().set_present(false);
  EXPECT_EQ(mb.call(CMD_INIT), uint32_t{NRF_ERROR_TIMEOUT});
  EXPECT_EQ(bus(), (std::vector<std::string>{"write addr=0x68 nack"}));

  sim::mpu6050().set_present(true);
  sim::mpu6050().set_nack_data(true);
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x01}), uint32_t{NRF_ERROR_TIMEOUT});
  EXPECT_EQ(bus().back(), "write addr=0x68 6b nack");
  EXPECT_EQ(mb.call(CMD_READ_REGISTERS, {0x3B, 6}), uint32_t{NRF_ERROR_TIMEOUT});
  EXPECT_EQ(bus().back(), "write addr=0x68 3b nack");  // no read follows

  // The refused transfers have ended: the next one goes out when the sensor answers again.
  sim::mpu6050().set_nack_data(false);
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x01}), 0u);
  EXPECT_FALSE(sim::mpu6050().asleep());
}

// Before the bus is set up every start fails: the single write and the read return the TWI
// driver's error at once, the burst write only reports its start result after a wait, which
// runs out.
TEST_F(Mpu, AStartErrorIsReturnedAtOnceExceptByTheBurstWriteWhoseWaitRunsOut) {
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x01}), uint32_t{NRF_ERROR_INVALID_STATE});
  EXPECT_EQ(mb.call(CMD_READ_REGISTERS, {0x3B, 6}), uint32_t{NRF_ERROR_INVALID_STATE});
  EXPECT_EQ(mb.call(CMD_WRITE_BURST, {0x19, 4}), uint32_t{NRF_ERROR_TIMEOUT});
  EXPECT_TRUE(bus().empty());
}

// SCL held low: each wait gives up and the transfer stays in flight on the driver's buffers.
// Every later call is refused without touching them, so the transfer sends what it was given
// once the line is let go; then the driver works again.
TEST_F(Mpu, OnAHeldBusTheWaitTimesOutAndLaterCallsAreBusyUntilTheTransferHasEnded) {
  sim::mpu6050().set_accel(258, 772, -2);
  ASSERT_EQ(mb.call(CMD_INIT), 0u);
  sim::i2c().set_stuck(true);
  EXPECT_EQ(mb.call(CMD_WRITE_BURST, {0x19, 4}), uint32_t{NRF_ERROR_TIMEOUT});
  EXPECT_EQ(mb.call(CMD_WRITE_BURST, {0x1A, 4}), uint32_t{NRF_ERROR_BUSY});
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x40}), uint32_t{NRF_ERROR_BUSY});
  EXPECT_EQ(mb.call(CMD_READ_REGISTERS, {0x75, 1}), uint32_t{NRF_ERROR_BUSY});
  dev.run_for(100 * kMs);
  EXPECT_EQ(mb.call(CMD_READ_ACCEL), uint32_t{NRF_ERROR_BUSY});

  sim::i2c().set_stuck(false);
  dev.run_for(1 * kMs);
  EXPECT_EQ(bus().back(), "write addr=0x68 19 01 02 03 04");
  EXPECT_EQ(sim::mpu6050().reg(0x1A), 0x02);
  ASSERT_EQ(mb.call(CMD_READ_ACCEL), 0u);
  EXPECT_EQ(values().x, 258);
}

TEST_F(Mpu, TheDefaultConfigurationGoesOutAsOneBurstFromSmplrtDiv) {
  ASSERT_EQ(mb.call(CMD_INIT), 0u);
  ASSERT_EQ(mb.call(CMD_CONFIG_DEFAULT), 0u);
  EXPECT_EQ(bus().back(), "write addr=0x68 19 07 01 18 18");
  EXPECT_EQ(sim::mpu6050().reg(0x1C), 0x18);
}

TEST_F(Mpu, TheSixBigEndianBytesBecomeSignedAxes) {
  sim::mpu6050().set_accel(258, 772, -2);
  ASSERT_EQ(mb.call(CMD_INIT), 0u);
  ASSERT_EQ(mb.call(CMD_READ_ACCEL), 0u);
  auto b = bus();
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[b.size() - 2], "write addr=0x68 3b");
  EXPECT_EQ(b.back(), "read addr=0x68 01 02 03 04 ff fe");
  // The register address ends with a STOP; the read has a START of its own.
  const auto& log = sim::i2c().log();
  EXPECT_TRUE(log[log.size() - 2].stop);
  accel_values_t v = values();
  EXPECT_EQ(v.x, 258);
  EXPECT_EQ(v.y, 772);
  EXPECT_EQ(v.z, -2);
}

TEST_F(Mpu, AFailedReadLeavesTheCallersValuesUntouched) {
  sim::mpu6050().set_accel(258, 772, -2);
  ASSERT_EQ(mb.call(CMD_INIT), 0u);
  set_values(11, 22, 33);
  sim::mpu6050().set_present(false);
  EXPECT_EQ(mb.call(CMD_READ_ACCEL), uint32_t{NRF_ERROR_TIMEOUT});
  accel_values_t v = values();
  EXPECT_EQ(v.x, 11);
  EXPECT_EQ(v.y, 22);
  EXPECT_EQ(v.z, 33);
}

TEST_F(Mpu, LengthsBeyondTheBuffersAreRefusedBeforeAnythingIsSent) {
  ASSERT_EQ(mb.call(CMD_INIT), 0u);
  size_t sent = bus().size();
  EXPECT_EQ(mb.call(CMD_WRITE_BURST, {0x19, 14}), uint32_t{NRF_ERROR_INVALID_LENGTH});
  EXPECT_EQ(mb.call(CMD_READ_REGISTERS, {0x00, 256}), uint32_t{NRF_ERROR_INVALID_LENGTH});
  EXPECT_EQ(bus().size(), sent);
  EXPECT_EQ(mb.call(CMD_WRITE_BURST, {0x19, 13}), 0u);
  EXPECT_EQ(bus().back(), "write addr=0x68 19 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d");
}

// A sensor that stretches the clock longer than the polls last: the wait gives up while the
// transfer still runs.
TEST_F(Mpu, ATransferThatEndsAfterItsWaitGaveUpIsNotTakenForTheNextOne) {
  ASSERT_EQ(mb.call(CMD_INIT), 0u);
  sim::mpu6050().set_stretch(20 * kMs);
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x01}), uint32_t{NRF_ERROR_TIMEOUT});
  // Still running: nothing new starts.
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x01}), uint32_t{NRF_ERROR_BUSY});
  dev.run_for(40 * kMs);

  // Its completion has come; a write that the sensor does not acknowledge must still fail.
  sim::mpu6050().set_stretch(0);
  sim::mpu6050().set_present(false);
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x00}), uint32_t{NRF_ERROR_TIMEOUT});
  EXPECT_EQ(bus().back(), "write addr=0x68 nack");

  sim::mpu6050().set_present(true);
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x00}), 0u);
  EXPECT_EQ(sim::mpu6050().reg(0x6B), 0x00);
}

// The received bytes of a read that ends late land in the driver's own buffer, never in the
// caller's, which may be gone by then (app_mpu_read_accel reads into a local array).
TEST_F(Mpu, AReadThatEndsAfterItsWaitGaveUpWritesNothingIntoTheCallersBuffer) {
  sim::mpu6050().set_accel(258, 772, -2);
  ASSERT_EQ(mb.call(CMD_INIT), 0u);
  sim::mpu6050().set_stretch(20 * kMs, true);
  EXPECT_EQ(mb.call(CMD_READ_REGISTERS, {0x3B, 6}), uint32_t{NRF_ERROR_TIMEOUT});
  dev.run_for(40 * kMs);
  EXPECT_EQ(bus().back(), "read addr=0x68 01 02 03 04 ff fe");  // it did end
  auto* bytes = mb.var<uint8_t>("mpu_bytes");
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), std::vector<uint8_t>(6, 0));
}

// The bounded wait has no time base: its 10000 polls of the flag last what they cost the core,
// about a millisecond. A stretch well inside that is ridden out, a longer one is given up on.
TEST_F(Mpu, TheWaitLastsItsPollsAndRidesOutAShorterStretch) {
  ASSERT_EQ(mb.call(CMD_INIT), 0u);
  sim::i2c().set_stuck(true);
  // The image takes a command up within 20 us of its post.
  mb.post(CMD_WRITE_SINGLE, {0x6B, 0x01});
  sim::vtime_t start = dev.now();
  while (!mb.finished()) dev.run_for(1 * sim::kUs);
  sim::vtime_t wait = dev.now() - start;
  EXPECT_EQ(mb.get<volatile uint32_t>("t_result"), uint32_t{NRF_ERROR_TIMEOUT});
  EXPECT_GT(wait, 500 * sim::kUs);
  EXPECT_LT(wait, 3 * kMs);
  std::printf("10000 polls last %.0f us\n", static_cast<double>(wait) / sim::kUs);
  sim::i2c().set_stuck(false);
  dev.run_for(1 * kMs);

  sim::mpu6050().set_stretch(wait / 4);
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x00}), 0u);
  EXPECT_EQ(sim::mpu6050().reg(0x6B), 0x00);
  sim::mpu6050().set_stretch(wait * 2);
  EXPECT_EQ(mb.call(CMD_WRITE_SINGLE, {0x6B, 0x01}), uint32_t{NRF_ERROR_TIMEOUT});
}

}  // namespace
