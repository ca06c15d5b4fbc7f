// The TWI master on TWIM0 and the I2C bus: a transfer that runs on the bus after its starting
// call has returned, the address and data NACKs, clock stretching, a held bus, DMA at the time the bytes move, and the
// bus log.
#include <gtest/gtest.h>

#include "nrf_drv_twi.h"
#include "periph/image/periph_commands.h"
#include "periph/mailbox.h"
#include "sim/device.h"
#include "sim/i2c.h"
#include "sim/mpu6050.h"

// GoogleTest's own switch (not in its public headers): the death test's child is a fork that
// re-runs the test from its start, since the simulation's CPU thread would not survive a clone.
GTEST_DECLARE_bool_(death_test_use_fork);

namespace {

using sim::kMs;

class Twi : public ::testing::Test {
 protected:
  sim::Device dev{"periph_image"};
  Mailbox mb{dev};

  void init(bool with_handler) { ASSERT_EQ(mb.call(CMD_TWI_INIT, {with_handler ? 1u : 0u}), 0u); }
  uint32_t events() { return mb.get<volatile uint32_t>("twi_count"); }
};

// The start returns at once; the address and two bytes take 29 bit times of 2.5 us on the wire.
TEST_F(Twi, ATransferRunsOnTheBusAfterTheStartingCallReturnsAndEndsWithItsInterrupt) {
  init(true);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x01}), 0u);
  EXPECT_EQ(mb.get<volatile uint32_t>("twi_count_at_return"), 0u);
  EXPECT_TRUE(sim::i2c().log().empty());
  dev.run_for(1 * kMs);
  EXPECT_EQ(events(), 1u);
  EXPECT_EQ(mb.var<volatile uint32_t>("twi_type")[0], uint32_t{NRF_DRV_TWI_EVT_DONE});
  EXPECT_EQ(mb.var<volatile uint32_t>("twi_xfer")[0], uint32_t{NRF_DRV_TWI_XFER_TX});
  ASSERT_EQ(sim::i2c().log().size(), 1u);
  const sim::I2cTransfer& t = sim::i2c().log()[0];
  EXPECT_EQ(t.address, 0x68);
  EXPECT_FALSE(t.read);
  EXPECT_TRUE(t.acked && t.stop);
  EXPECT_EQ(t.bytes, (std::vector<uint8_t>{0x6B, 0x01}));
  EXPECT_EQ(dev.trace_payloads("i2c"), (std::vector<std::string>{"write addr=0x68 6b 01"}));
  for (const sim::TraceLine& l : dev.trace()) {
    if (l.channel == "i2c") {
      EXPECT_EQ(l.time - t.time, 29 * 640u);  // 29 bit times
    }
  }
  EXPECT_FALSE(sim::mpu6050().asleep());
}

TEST_F(Twi, AnAbsentDeviceNacksItsAddressAndTheTransferEndsThere) {
  sim::mpu6050().set_present(false);
  init(true);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x01}), 0u);
  dev.run_for(1 * kMs);
  EXPECT_EQ(events(), 1u);
  EXPECT_EQ(mb.var<volatile uint32_t>("twi_type")[0], uint32_t{NRF_DRV_TWI_EVT_ADDRESS_NACK});
  EXPECT_EQ(dev.trace_payloads("i2c"), (std::vector<std::string>{"write addr=0x68 nack"}));
  EXPECT_TRUE(sim::mpu6050().asleep());
}

TEST_F(Twi, BlockingModeReturnsTheNackAsItsResult) {
  sim::mpu6050().set_present(false);
  init(false);
  EXPECT_EQ(mb.call(CMD_TWI_RX, {0x68, 6}), uint32_t{NRF_ERROR_DRV_TWI_ERR_ANACK});
}

TEST_F(Twi, AStretchedTransferEndsAfterTheCallReturnsAndIsBusyMeanwhile) {
  sim::mpu6050().set_stretch(1 * kMs);
  init(true);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 1, 0x3B}), 0u);
  EXPECT_EQ(mb.get<volatile uint32_t>("twi_count_at_return"), 0u);
  EXPECT_EQ(mb.call(CMD_TWI_RX, {0x68, 6}), uint32_t{NRF_ERROR_BUSY});
  dev.run_for(2 * kMs);
  EXPECT_EQ(events(), 1u);
  EXPECT_EQ(mb.var<volatile uint32_t>("twi_type")[0], uint32_t{NRF_DRV_TWI_EVT_DONE});
}

TEST_F(Twi, ARefusedDataByteEndsTheTransferWithADataNack) {
  sim::mpu6050().set_nack_data(true);
  init(true);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x01}), 0u);
  dev.run_for(1 * kMs);
  EXPECT_EQ(events(), 1u);
  EXPECT_EQ(mb.var<volatile uint32_t>("twi_type")[0], uint32_t{NRF_DRV_TWI_EVT_DATA_NACK});
  // The master stops at the refused byte: the second one never goes out.
  EXPECT_EQ(dev.trace_payloads("i2c"), (std::vector<std::string>{"write addr=0x68 6b nack"}));
  EXPECT_TRUE(sim::i2c().log().back().stop);
  EXPECT_TRUE(sim::mpu6050().asleep());
}

TEST_F(Twi, BlockingModeReturnsTheDataNackAsItsResult) {
  sim::mpu6050().set_nack_data(true);
  init(false);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x01}), uint32_t{NRF_ERROR_DRV_TWI_ERR_DNACK});
}

// SCL held low: the TWIM has no time-out of its own; the transfer waits for the line, and only
// a disable abandons it.
TEST_F(Twi, OnAHeldBusATransferWaitsForTheClockAndGoesOnWhenItIsLetGo) {
  init(true);
  sim::i2c().set_stuck(true);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x01}), 0u);
  dev.run_for(100 * kMs);
  EXPECT_EQ(events(), 0u);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x01}), uint32_t{NRF_ERROR_BUSY});
  sim::i2c().set_stuck(false);
  dev.run_for(1 * kMs);
  EXPECT_EQ(events(), 1u);
  EXPECT_EQ(mb.var<volatile uint32_t>("twi_type")[0], uint32_t{NRF_DRV_TWI_EVT_DONE});
  EXPECT_EQ(dev.trace_payloads("i2c"), (std::vector<std::string>{"write addr=0x68 6b 01"}));

  sim::i2c().set_stuck(true);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x00}), 0u);
  mb.call(CMD_TWI_DISABLE);
  sim::i2c().set_stuck(false);
  dev.run_for(1 * kMs);
  EXPECT_EQ(events(), 1u);
  EXPECT_EQ(dev.trace_payloads("i2c").size(), 1u);
}

// EasyDMA reads each byte to send as it goes out and writes each received byte as it arrives.
TEST_F(Twi, DmaMovesEachByteWhenItIsOnTheWire) {
  sim::mpu6050().set_accel(258, 772, -2);
  init(true);
  mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x00});  // wake up
  dev.run_for(1 * kMs);
  sim::mpu6050().set_stretch(1 * kMs);
  ASSERT_EQ(mb.call(CMD_TWI_TX, {0x68, 1, 0x6B}), 0u);
  mb.var<uint8_t>("twi_tx")[0] = 0x3B;  // changed before the clock is let go
  dev.run_for(2 * kMs);
  EXPECT_EQ(dev.trace_payloads("i2c").back(), "write addr=0x68 3b");

  ASSERT_EQ(mb.call(CMD_TWI_RX, {0x68, 6}), 0u);
  auto* rx = mb.var<uint8_t>("twi_rx");
  ASSERT_TRUE(dev.run_until([rx] { return rx[0] != 0; }, 2 * kMs));
  EXPECT_EQ(rx[1], 0u);  // the second byte is still on the wire
  EXPECT_EQ(events(), 2u);
  dev.run_for(1 * kMs);
  EXPECT_EQ(std::vector<uint8_t>(rx, rx + 6), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0xFF, 0xFE}));
  EXPECT_EQ(events(), 3u);
}

// A transfer that outlives the stack frame of the bytes it sends: the host build's
// AddressSanitizer reports the DMA read of the returned frame and stops the program.
TEST_F(Twi, ABufferOnAFrameThatReturnedDuringTheTransferIsReported) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs AddressSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GTEST_FLAG_SET(death_test_use_fork, true);
  EXPECT_DEATH(
      {
        init(true);
        sim::mpu6050().set_stretch(1 * kMs);
        mb.call(CMD_TWI_TX_FROM_STACK, {0x68, 2, 0x6B, 0x01});
        dev.run_for(2 * kMs);
      },
      "stack-use-after-return");
}

TEST_F(Twi, ReadsConsecutiveRegistersFromThePointerAWriteSet) {
  sim::mpu6050().set_accel(258, 772, -2);
  init(true);
  mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x00});  // wake up
  dev.run_for(1 * kMs);
  mb.call(CMD_TWI_TX, {0x68, 1, 0x3B});
  dev.run_for(1 * kMs);
  ASSERT_EQ(mb.call(CMD_TWI_RX, {0x68, 6}), 0u);
  dev.run_for(1 * kMs);
  auto* rx = mb.var<uint8_t>("twi_rx");
  EXPECT_EQ(std::vector<uint8_t>(rx, rx + 6), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0xFF, 0xFE}));
  EXPECT_EQ(dev.trace_payloads("i2c").back(), "read addr=0x68 01 02 03 04 ff fe");
}

}  // namespace
