// The corvane board's LED lists: which pin each entry drives, the empty last entry, and the
// assertion past the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/device.h"

namespace {

using sim::kMs;

std::vector<int> levels(const sim::Device& dev, int pin) {
  std::vector<int> out;
  for (const sim::PinChange& c : dev.pin_history(pin)) {
    out.push_back(c.level);
  }
  return out;
}

TEST(CorvaneLedLists, EntriesDriveTheirPinsAndAnIndexPastTheListIsFatal) {
  sim::Device dev("corvane_led_lists");
  dev.run_for(20 * kMs);

  EXPECT_EQ(levels(dev, 24), (std::vector<int>{1}));     // off2(0) lights the centre
  EXPECT_EQ(levels(dev, 18), (std::vector<int>{1, 0}));  // off3(2) lights, on3(2) darkens
  for (int pin : {22, 23, 20}) {
    EXPECT_TRUE(levels(dev, pin).empty()) << pin;         // index 3 names no LED
  }

  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, 0xDEADBEEFu);
  EXPECT_NE(dev.halt_info().file.find("board_led_lists.cpp"), std::string::npos);
}

}  // namespace
