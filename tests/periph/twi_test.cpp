// The TWI master on TWIM0 and the I2C bus: completion before the starting call returns, the
// address NACK of an absent device, clock stretching, and the bus log.
#include <gtest/gtest.h>

#include "nrf_drv_twi.h"
#include "periph/image/periph_commands.h"
#include "periph/mailbox.h"
#include "sim/device.h"
#include "sim/i2c.h"
#include "sim/mpu6050.h"

namespace {

using sim::kMs;

class Twi : public ::testing::Test {
 protected:
  sim::Device dev{"periph_image"};
  Mailbox mb{dev};

  void init(bool with_handler) { ASSERT_EQ(mb.call(CMD_TWI_INIT, {with_handler ? 1u : 0u}), 0u); }
  uint32_t events() { return mb.get<volatile uint32_t>("twi_count"); }
};

TEST_F(Twi, ATransferEndsWithItsInterruptBeforeTheStartingCallReturns) {
  init(true);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x01}), 0u);
  EXPECT_EQ(mb.get<volatile uint32_t>("twi_count_at_return"), 1u);
  EXPECT_EQ(mb.var<volatile uint32_t>("twi_type")[0], uint32_t{NRF_DRV_TWI_EVT_DONE});
  EXPECT_EQ(mb.var<volatile uint32_t>("twi_xfer")[0], uint32_t{NRF_DRV_TWI_XFER_TX});
  ASSERT_EQ(sim::i2c().log().size(), 1u);
  const sim::I2cTransfer& t = sim::i2c().log()[0];
  EXPECT_EQ(t.address, 0x68);
  EXPECT_FALSE(t.read);
  EXPECT_TRUE(t.acked && t.stop);
  EXPECT_EQ(t.bytes, (std::vector<uint8_t>{0x6B, 0x01}));
  EXPECT_EQ(dev.trace_payloads("i2c"), (std::vector<std::string>{"write addr=0x68 6b 01"}));
  EXPECT_FALSE(sim::mpu6050().asleep());
}

TEST_F(Twi, AnAbsentDeviceNacksItsAddressAndTheTransferEndsThere) {
  sim::mpu6050().set_present(false);
  init(true);
  EXPECT_EQ(mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x01}), 0u);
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

TEST_F(Twi, ReadsConsecutiveRegistersFromThePointerAWriteSet) {
  sim::mpu6050().set_accel(258, 772, -2);
  init(true);
  mb.call(CMD_TWI_TX, {0x68, 2, 0x6B, 0x00});  // wake up
  mb.call(CMD_TWI_TX, {0x68, 1, 0x3B});
  ASSERT_EQ(mb.call(CMD_TWI_RX, {0x68, 6}), 0u);
  auto* rx = mb.var<uint8_t>("twi_rx");
  EXPECT_EQ(std::vector<uint8_t>(rx, rx + 6), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0xFF, 0xFE}));
  EXPECT_EQ(dev.trace_payloads("i2c").back(), "read addr=0x68 01 02 03 04 ff fe");
}

}  // namespace
