// The SAADC with TIMER2 and PPI: sampling only through a real connection, the double
// buffering, and the conversion of the input voltage.
#include <gtest/gtest.h>

#include "nrf_error.h"
#include "nrf_saadc.h"
#include "periph/image/periph_commands.h"
#include "periph/mailbox.h"
#include "sim/analog.h"
#include "sim/device.h"

namespace {

using sim::kMs;

class Saadc : public ::testing::Test {
 protected:
  sim::Device dev{"periph_image"};
  Mailbox mb{dev};
  uint32_t t0 = 0;

  // Samples every 10 ms into buffers of 4.
  void chain(uint32_t wiring, uint32_t keep = 0) {
    ASSERT_EQ(mb.call(CMD_BTN_INIT, {819}), 0u);  // the RTC counter for the time stamps
    t0 = mb.call(CMD_NOW);
    ASSERT_EQ(mb.call(CMD_SAADC_CHAIN, {10, NRF_SAADC_INPUT_AIN1, wiring, 4, keep}), 0u);
  }
  uint32_t buffers() { return mb.get<volatile uint32_t>("saadc_count"); }
};

class SaadcWiring : public Saadc, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SaadcWiring, SamplesOnlyWhenThePpiConnectsCompare0ToTheSampleTask) {
  chain(GetParam());
  dev.run_for(100 * kMs);
  bool wired = GetParam() == WIRE_OK;
  EXPECT_EQ(sim::analog().samples(), wired ? 10u : 0u);
  EXPECT_EQ(buffers(), wired ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Wirings, SaadcWiring,
                         ::testing::Values(WIRE_OK, WIRE_NOT_ENABLED, WIRE_COMPARE1, WIRE_START_TASK));

TEST_F(Saadc, FullBuffersAlternateAndReadTheVoltageThroughGainAndReference) {
  sim::analog().set_battery(1.8);
  chain(WIRE_OK);
  dev.run_for(125 * kMs);
  ASSERT_EQ(buffers(), 3u);
  auto* which = mb.var<volatile uint32_t>("saadc_which");
  auto* tick = mb.var<volatile uint32_t>("saadc_tick");
  auto* sample = mb.var<volatile int32_t>("saadc_first_sample");
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(which[i], i % 2);
    EXPECT_NEAR((tick[i] - t0) * 1000.0 / 16384, 40.0 * (i + 1), 0.3);
    EXPECT_EQ(sample[i], 512);  // 1.8 V x 1/6 / 0.6 V x 1024
  }
  EXPECT_EQ(mb.call(CMD_SAADC_CONVERT_THIRD), uint32_t{NRF_ERROR_BUSY});
}

TEST_F(Saadc, WithNoBufferHandedBackTheConverterStopsAfterBoth) {
  chain(WIRE_OK, 1);
  dev.run_for(200 * kMs);
  EXPECT_EQ(buffers(), 2u);
  EXPECT_EQ(sim::analog().samples(), 8u);
}

TEST(SaadcNoise, ComesFromTheSeededGenerator) {
  auto first_samples = [](uint64_t seed) {
    sim::Device dev{"periph_image", sim::DeviceOptions{seed}};
    Mailbox mb{dev};
    sim::analog().set_battery(1.8);
    sim::analog().set_noise_mv(20);
    mb.call(CMD_BTN_INIT, {819});
    mb.call(CMD_SAADC_CHAIN, {10, NRF_SAADC_INPUT_AIN0, WIRE_OK, 1, 0});
    dev.run_for(55 * kMs);
    std::vector<int32_t> out;
    auto* s = mb.var<volatile int32_t>("saadc_first_sample");
    for (int i = 0; i < 5; ++i) out.push_back(int32_t{s[i]});
    return out;
  };
  auto a = first_samples(7);
  EXPECT_EQ(a, first_samples(7));
  EXPECT_NE(a, first_samples(8));
  for (int32_t s : a) EXPECT_NEAR(s, 512, 6);  // 20 mV is 5.7 counts
}

}  // namespace
