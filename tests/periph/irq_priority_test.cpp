// Interrupt priorities of the application's drivers: the levels the stack keeps for itself (0,
// 1, 4) and those the chip lacks (8 and above) fail the drivers' check with a clear report;
// the application's levels are taken.
#include <gtest/gtest.h>

#include <string>

#include "periph/image/periph_commands.h"
#include "periph/mailbox.h"
#include "sim/device.h"

namespace {

class IrqPriority : public ::testing::TestWithParam<int> {};

TEST_P(IrqPriority, ALevelOfTheStackOrBeyondTheChipIsRefusedOthersAreTaken) {
  const int prio = GetParam();
  const bool allowed = prio == 2 || prio == 3 || prio == 5 || prio == 6 || prio == 7;
  sim::Device dev{"periph_image"};
  Mailbox mb{dev};
  mb.post(CMD_TWI_INIT_AT_PRIORITY, {static_cast<uint32_t>(prio)});
  dev.run_for(10 * sim::kMs);
  if (allowed) {
    ASSERT_FALSE(dev.halted());
    EXPECT_EQ(sim::kernel().irq_priority(sim::IRQ_TWIM0), prio);
    EXPECT_TRUE(dev.trace_payloads("sys").back().find("refused") == std::string::npos);
    return;
  }
  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, 0xDEADBEEFu);
  EXPECT_EQ(dev.halt_info().file, "platform/host/nrf_drv_twi.cpp");
  auto sys = dev.trace_payloads("sys");
  ASSERT_GE(sys.size(), 2u);
  EXPECT_EQ(sys[sys.size() - 2], "irq-priority-refused irq=TWIM0 priority=" + std::to_string(prio) +
                                     " (the stack keeps 0, 1 and 4; applications use 2, 3, 5, 6, 7)");
}

INSTANTIATE_TEST_SUITE_P(Levels, IrqPriority, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 15));

}  // namespace
