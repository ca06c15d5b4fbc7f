// The peripheral world's scenario actions: battery, accel and i2c.
#include <gtest/gtest.h>

#include "sim/analog.h"
#include "sim/device.h"
#include "sim/i2c.h"
#include "sim/mpu6050.h"
#include "sim/scenario.h"

namespace {

TEST(PeriphActions, ActOnTheWorldModels) {
  sim::Device dev{"periph_image"};
  auto steps = sim::parse_scenario("battery 3.7 noise=5\naccel 100 -200 16384\ni2c absent\ni2c stretch 2ms\n");
  for (auto& s : steps) s.action(dev);
  EXPECT_DOUBLE_EQ(sim::analog().battery(), 3.7);
  EXPECT_DOUBLE_EQ(sim::analog().noise_mv(), 5.0);
  EXPECT_FALSE(sim::mpu6050().present());
  EXPECT_EQ(sim::mpu6050().stretch(), 2 * sim::kMs);
  sim::parse_scenario("i2c nack")[0].action(dev);
  EXPECT_TRUE(sim::mpu6050().present());
  EXPECT_FALSE(sim::mpu6050().write(0x6B));
  sim::parse_scenario("i2c stuck")[0].action(dev);
  EXPECT_TRUE(sim::i2c().stuck());
  sim::parse_scenario("i2c free")[0].action(dev);
  EXPECT_FALSE(sim::i2c().stuck());
  sim::parse_scenario("i2c present")[0].action(dev);
  EXPECT_TRUE(sim::mpu6050().present());
  EXPECT_TRUE(sim::mpu6050().write(0x6B));
}

class PeriphActionRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(PeriphActionRefused, WithAReason) {
  EXPECT_THROW(sim::parse_scenario(GetParam()), sim::ScenarioError);
}

INSTANTIATE_TEST_SUITE_P(BadLines, PeriphActionRefused,
                         ::testing::Values("battery", "battery -1", "battery 3.7 noise=x", "battery 3.7 level=2",
                                           "accel 1 2", "accel 1 2 40000", "accel 1 2 z", "i2c", "i2c maybe",
                                           "i2c stretch", "i2c stuck 2ms"));

}  // namespace
