// The button set-up, the press-duration arithmetic and the click window.
#include <gtest/gtest.h>

#include "app_button.h"
#include "devio/image/devio_commands.h"
#include "periph/mailbox.h"
#include "sim/device.h"

namespace {

using sim::kMs;

class DevioButton : public ::testing::Test {
 protected:
  sim::Device dev{"devio_enabling"};
  Mailbox mb{dev};
  void SetUp() override { mb.call(CMD_SETUP); }
};

TEST_F(DevioButton, PushAndReleaseOfPin13ReachTheProductHandler) {
  dev.press(300 * kMs);
  dev.run_for(100 * kMs);
  ASSERT_EQ(mb.get<volatile uint32_t>("btn_count"), 2u);
  auto* pin = mb.var<volatile uint32_t>("btn_pin");
  auto* action = mb.var<volatile uint32_t>("btn_action");
  EXPECT_EQ(pin[0], 13u);
  EXPECT_EQ(action[0], uint32_t{APP_BUTTON_PUSH});
  EXPECT_EQ(pin[1], 13u);
  EXPECT_EQ(action[1], uint32_t{APP_BUTTON_RELEASE});
}

struct DurationCase {
  uint32_t pressed, released, ms;
};

TEST_F(DevioButton, DurationIsTwiceTheStampDifferenceModulo2To32) {
  const DurationCase cases[] = {
      {1000, 1750, 1500},
      {100, 0, 4294967096u},       // right after a push: wraps, not 0
      {131071, 0, 4294705154u},    // the largest push stamp over a release of 0
      {131000, 20, 4294705336u},   // a release after the stamp dropped
      {500, 500, 0},               // stamps never written
  };
  for (const DurationCase& c : cases) {
    EXPECT_EQ(mb.call(CMD_DURATION, {c.pressed, c.released}), c.ms) << c.pressed << " " << c.released;
  }
}

// The age of a stamp, in stamp units, is the difference of the two stamps where none dropped in
// between, and goes on counting across a drop: the 32-bit product's wrap every 4294967.296
// ticks, and the 24-bit counter's wrap.
TEST_F(DevioButton, StampAgeIsTheStampDifferenceAlsoAcrossTheirDrops) {
  struct Case {
    uint32_t from, to, age;
  };
  const Case cases[] = {
      {32768, 49152, 500},         // 2 s to 3 s
      {1000, 1000, 0},
      {12345, 12378, 1},           // 33 ticks, stamps 376 and 377
      {4294000, 4296000, 61},      // across the product's wrap: stamps 131042 and 31
      {0xFFFF00, 0x000100, 15},    // across the counter's wrap: 512 ticks
      {100, 0xFFFFFF, 511996},     // nearly the counter's whole period
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mb.call(CMD_STAMP_AGE, {c.from, c.to}), c.age) << c.from << " to " << c.to;
  }
}

TEST_F(DevioButton, TheStubGeneratorOnlyClearsTheDuration) {
  EXPECT_EQ(mb.call(CMD_GENERATOR, {1500}), 0u);
}

TEST_F(DevioButton, StartingARunningClickWindowKeepsIts400ms) {
  uint32_t t0 = mb.call(CMD_CLICK_START);
  dev.run_for(200 * kMs);
  mb.call(CMD_CLICK_START);
  dev.run_for(700 * kMs);
  // Repeated every 400 ms from the first start until stopped.
  ASSERT_EQ(mb.get<volatile uint32_t>("click_count"), 2u);
  auto* tick = mb.var<volatile uint32_t>("click_tick");
  EXPECT_EQ(tick[0] - t0, 6554u);
  EXPECT_EQ(tick[1] - t0, 2 * 6554u);
  mb.call(CMD_CLICK_STOP);
  dev.run_for(1000 * kMs);
  EXPECT_EQ(mb.get<volatile uint32_t>("click_count"), 2u);
}

}  // namespace
