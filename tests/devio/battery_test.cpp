// The battery sampling chain in both sets of per-image differences: its input, the first
// buffer 5 x ADC_TIME after the set-up and never earlier, the alternating buffers.
#include <gtest/gtest.h>

#include <ostream>

#include "devio/image/devio_commands.h"
#include "periph/mailbox.h"
#include "sim/analog.h"
#include "sim/device.h"

namespace {

using sim::kMs;

struct Variant {
  const char* image;
  int input;        // the AIN the image samples
  uint32_t adc_ms;  // ADC_TIME
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.image << ", AIN" << v.input << " every " << v.adc_ms << " ms"; }

class Battery : public ::testing::TestWithParam<Variant> {
 protected:
  sim::Device dev{GetParam().image};
  Mailbox mb{dev};
  uint32_t t0 = 0;

  void SetUp() override {
    // 1.8 V on the image's input, nothing on the other.
    sim::analog().set_input(GetParam().input, 1.8);
    sim::analog().set_input(1 - GetParam().input, 0.0);
    mb.call(CMD_SETUP);
    t0 = mb.call(CMD_NOW);
    mb.call(CMD_ADC);
  }
  uint32_t buffers() { return mb.get<volatile uint32_t>("adc_count"); }
};

TEST_P(Battery, TheFirstBufferComesFiveSamplePeriodsAfterTheSetUpNeverEarlier) {
  sim::vtime_t first = 5 * GetParam().adc_ms * kMs;
  dev.run_for(first - 2 * kMs);
  EXPECT_EQ(buffers(), 0u);
  dev.run_for(4 * kMs);
  ASSERT_EQ(buffers(), 1u);
  double at_ms = (mb.var<volatile uint32_t>("adc_tick")[0] - t0) * 1000.0 / 16384;
  EXPECT_NEAR(at_ms, 5.0 * GetParam().adc_ms, 0.5);
}

TEST_P(Battery, BuffersAlternateAndEverySampleOf1_8VReadsAbout512) {
  dev.run_for(3 * 5 * GetParam().adc_ms * kMs + 10 * kMs);
  ASSERT_EQ(buffers(), 3u);
  auto* which = mb.var<volatile uint32_t>("adc_which");
  auto* samples = mb.var<volatile int32_t[5]>("adc_samples");
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(which[i], i % 2);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(samples[i][k], 512);
  }
  EXPECT_EQ(mb.get<uint32_t>("m_adc_evt_counter"), 3u);
}

INSTANTIATE_TEST_SUITE_P(Images, Battery,
                         ::testing::Values(Variant{"devio_enabling", 1, 250}, Variant{"devio_disabling", 0, 2000}),
                         [](const auto& info) { return std::string(info.param.image).substr(6); });

}  // namespace
