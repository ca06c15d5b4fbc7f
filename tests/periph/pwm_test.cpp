// The PWM library: idle level and wave, the BUSY window of a duty change and its ready
// callback from the TIMER1 interrupt, refusals, and the assertion on an instance never set up.
#include <gtest/gtest.h>

#include "app_pwm.h"
#include "periph/image/periph_commands.h"
#include "periph/mailbox.h"
#include "sim/device.h"
#include "sim/gpio.h"

namespace {

using sim::kMs;
using sim::kUs;

constexpr uint32_t kPin = 11;

class Pwm : public ::testing::Test {
 protected:
  sim::Device dev{"periph_image"};
  Mailbox mb{dev};

  void SetUp() override {
    ASSERT_EQ(mb.call(CMD_BTN_INIT, {819}), 0u);  // the application timer, for the RTC1 job
    ASSERT_EQ(mb.call(CMD_PWM_INIT, {1000, kPin, APP_PWM_POLARITY_ACTIVE_LOW}), 0u);
  }
  uint32_t ready() { return mb.get<volatile uint32_t>("pwm_ready_count"); }
};

TEST_F(Pwm, IdlesHighAndShowsADutyAsAWaveOfItsPeriod) {
  EXPECT_EQ(dev.pin(kPin), 1);
  mb.call(CMD_PWM_ENABLE);
  EXPECT_EQ(dev.pin(kPin), 1);

  ASSERT_EQ(mb.call(CMD_PWM_DUTY, {0, 25}), 0u);
  const sim::Waveform w = sim::gpio().waveforms().back();
  EXPECT_EQ(w.pin, int{kPin});
  EXPECT_EQ(w.period, 1000 * kUs);
  EXPECT_EQ(w.low_part, 250 * kUs);  // active low: low for the duty part
  dev.run_for(10 * kMs);
  mb.call(CMD_PWM_DISABLE);
  EXPECT_EQ(dev.pin(kPin), 1);
  EXPECT_NE(sim::gpio().waveforms().back().end, sim::kForever);
  EXPECT_EQ(dev.trace_payloads("buzzer"), (std::vector<std::string>{"on period=1000us", "off"}));
  // Only the idle level set at init is a pin event; the wave's edges are the waveform's.
  EXPECT_EQ(dev.trace_payloads("pin"), (std::vector<std::string>{"11 1"}));
}

TEST_F(Pwm, ADutyChangeIsBusyUntilItsReadyCallbackTwoPeriodsLater) {
  mb.call(CMD_PWM_ENABLE);
  EXPECT_EQ(mb.call(CMD_PWM_DUTY_TWICE, {50, 25}), uint32_t{NRF_ERROR_BUSY});
  mb.call(CMD_DELAY, {1});
  EXPECT_EQ(ready(), 0u);
  mb.call(CMD_DELAY, {2});
  EXPECT_EQ(ready(), 1u);
  EXPECT_EQ(mb.get<volatile uint32_t>("pwm_ready_id"), 1u);  // the TIMER number
  EXPECT_EQ(mb.call(CMD_PWM_DUTY, {0, 25}), 0u);
}

TEST_F(Pwm, ADutyAlreadyInForceIsReadyAtOnce) {
  mb.call(CMD_PWM_ENABLE);
  EXPECT_EQ(mb.call(CMD_PWM_DUTY, {0, 0}), 0u);
  EXPECT_EQ(ready(), 1u);
}

TEST_F(Pwm, RefusesADutyWhileDisabledAndOutOfRange) {
  EXPECT_EQ(mb.call(CMD_PWM_DUTY, {0, 50}), uint32_t{NRF_ERROR_INVALID_STATE});
  mb.call(CMD_PWM_ENABLE);
  EXPECT_EQ(mb.call(CMD_PWM_DUTY, {1, 50}), uint32_t{NRF_ERROR_INVALID_PARAM});
  EXPECT_EQ(mb.call(CMD_PWM_DUTY, {0, 101}), uint32_t{NRF_ERROR_INVALID_PARAM});
  mb.call(CMD_PWM_DISABLE);
  EXPECT_EQ(mb.call(CMD_PWM_DUTY, {0, 50}), uint32_t{NRF_ERROR_INVALID_STATE});
  EXPECT_TRUE(sim::gpio().waveforms().empty());
  EXPECT_EQ(mb.call(CMD_PWM_INIT, {1000, kPin, APP_PWM_POLARITY_ACTIVE_LOW}), uint32_t{NRF_ERROR_INVALID_STATE});
  EXPECT_EQ(mb.call(CMD_PWM_UNINIT), 0u);
  EXPECT_EQ(mb.call(CMD_PWM_INIT, {0, kPin, APP_PWM_POLARITY_ACTIVE_LOW}), uint32_t{NRF_ERROR_INVALID_PARAM});
  EXPECT_EQ(dev.pin(kPin), 1);
}

// A tone inside the RTC1 interrupt (priority 6) holds back the ready interrupt (priority 7),
// and the disable at its end drops the callback.
TEST_F(Pwm, TheReadyCallbackWaitsBehindAnInterruptAndTheDisableDropsIt) {
  mb.call(CMD_PWM_ENABLE);
  ASSERT_EQ(mb.call(CMD_PWM_TONE_IN_RTC, {20}), 0u);
  dev.run_for(50 * kMs);
  const sim::Waveform w = sim::gpio().waveforms().back();
  EXPECT_NEAR(static_cast<double>(w.end - w.start) / kMs, 20.0, 0.1);
  EXPECT_EQ(ready(), 0u);
}

TEST(PwmUninitialised, AnInstanceNeverInitialisedFailsThePlatformAssertion) {
  sim::Device dev{"periph_image"};
  Mailbox mb{dev};
  mb.post(CMD_PWM_ENABLE_NEVER_INITIALISED);
  dev.run_for(10 * kMs);
  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, 0xDEADBEEFu);
  EXPECT_EQ(dev.halt_info().file, "platform/host/app_pwm.cpp");
}

}  // namespace
