// The button library: debounce on the detection delay, enable and disable, and the sense
// settings that wake the chip from System OFF.
#include <gtest/gtest.h>

#include <vector>

#include "app_button.h"
#include "periph/image/periph_commands.h"
#include "periph/mailbox.h"
#include "sim/device.h"

namespace {

using sim::kMs;

struct Report {
  uint32_t action;
  double ms;  // after the push that started the test
};

class Button : public ::testing::Test {
 protected:
  sim::Device dev{"periph_image"};
  Mailbox mb{dev};
  uint32_t t0 = 0;

  void SetUp() override {
    ASSERT_EQ(mb.call(CMD_BTN_INIT, {819}), 0u);
    ASSERT_EQ(mb.call(CMD_BTN_ENABLE), 0u);
    t0 = mb.call(CMD_NOW);
  }

  std::vector<Report> reports() {
    std::vector<Report> out;
    uint32_t n = mb.get<volatile uint32_t>("btn_count");
    auto* action = mb.var<volatile uint32_t>("btn_action");
    auto* tick = mb.var<volatile uint32_t>("btn_tick");
    auto* pin = mb.var<volatile uint32_t>("btn_pin");
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(pin[i], 13u);
      out.push_back({action[i], (tick[i] - t0) * 1000.0 / 16384});
    }
    return out;
  }
};

TEST_F(Button, ReportsEachChangeOneDetectionDelayLater) {
  dev.push();
  dev.run_for(300 * kMs);
  dev.release();
  dev.run_for(100 * kMs);
  auto r = reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].action, uint32_t{APP_BUTTON_PUSH});
  EXPECT_NEAR(r[0].ms, 50, 0.2);
  EXPECT_EQ(r[1].action, uint32_t{APP_BUTTON_RELEASE});
  EXPECT_NEAR(r[1].ms, 350, 0.2);
}

TEST_F(Button, AGlitchShorterThanTheDelayIsNotReported) {
  dev.push();
  dev.run_for(30 * kMs);
  dev.release();
  dev.run_for(200 * kMs);
  EXPECT_TRUE(reports().empty());
}

TEST_F(Button, BouncingContactsGiveOneReportADelayAfterTheLastEdge) {
  dev.push();
  for (int i = 0; i < 2; ++i) {
    dev.run_for(5 * kMs);
    dev.release();
    dev.run_for(5 * kMs);
    dev.push();
  }
  dev.run_for(200 * kMs);
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].action, uint32_t{APP_BUTTON_PUSH});
  EXPECT_NEAR(r[0].ms, 20 + 50, 0.2);
}

TEST_F(Button, EnableTakesThePresentLevelAndDisableDropsAPendingChange) {
  dev.push();
  dev.run_for(20 * kMs);
  ASSERT_EQ(mb.call(CMD_BTN_DISABLE), 0u);
  dev.run_for(100 * kMs);
  EXPECT_TRUE(reports().empty());

  // Enabled while held: no report of its own; the release is the next change.
  ASSERT_EQ(mb.call(CMD_BTN_ENABLE), 0u);
  dev.run_for(100 * kMs);
  EXPECT_TRUE(reports().empty());
  dev.release();
  dev.run_for(100 * kMs);
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].action, uint32_t{APP_BUTTON_RELEASE});
}

// System OFF with the button up wakes on a push; with the button held, on the release.
class ButtonWake : public Button, public ::testing::WithParamInterface<bool> {};

TEST_P(ButtonWake, TheNextChangeWakesTheChipFromSystemOff) {
  bool held = GetParam();
  if (held) {
    dev.push();
    dev.run_for(100 * kMs);
  }
  mb.post(CMD_SYSTEM_OFF);
  dev.run_for(10 * kMs);
  ASSERT_TRUE(dev.off());
  unsigned boots = dev.boots();

  held ? dev.release() : dev.push();
  dev.run_for(10 * kMs);
  EXPECT_FALSE(dev.off());
  EXPECT_EQ(dev.boots(), boots + 1);
  auto sys = dev.trace_payloads("sys");
  ASSERT_GE(sys.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(sys.end() - 3, sys.end()),
            (std::vector<std::string>{"system-off", "wake", "boot"}));
}

INSTANTIATE_TEST_SUITE_P(UpOrHeld, ButtonWake, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Held" : "Up"; });

TEST(ButtonLibrary, EnableAndDisableBeforeInitAreRefused) {
  sim::Device dev{"periph_image"};
  Mailbox mb{dev};
  EXPECT_EQ(mb.call(CMD_BTN_ENABLE), uint32_t{NRF_ERROR_INVALID_STATE});
  EXPECT_EQ(mb.call(CMD_BTN_DISABLE), uint32_t{NRF_ERROR_INVALID_STATE});
}

}  // namespace
