// The simulation kernel, shown through a small firmware that takes commands on its UART.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/kernel.h"

namespace {

using sim::kMs;
using sim::kSec;

class Kernel : public ::testing::Test {
 protected:
  sim::Device dev{"kernel_image"};

  void command(const std::string& c, sim::vtime_t then = 50 * kMs) {
    dev.uart_rx(c);
    dev.run_for(then);
  }
  std::vector<std::string> lines_matching(const std::string& re) {
    std::vector<std::string> out;
    for (const auto& l : dev.uart_lines()) {
      if (std::regex_search(l, std::regex(re))) out.push_back(l);
    }
    return out;
  }
  // The number after `word` in the first line that starts with `prefix`.
  long value(const std::string& prefix, const std::string& word) {
    for (const auto& l : dev.uart_lines()) {
      if (l.rfind(prefix, 0) == 0) {
        std::smatch m;
        if (std::regex_search(l, m, std::regex(word + " (\\d+)"))) return std::stol(m[1]);
      }
    }
    return -1;
  }
};

TEST_F(Kernel, FirstBootSetsTheResetPinAndResetsOnce) {
  dev.run_for(10 * kMs);
  EXPECT_EQ(dev.trace_payloads("sys"), (std::vector<std::string>{"boot", "reset reason=reset-pin", "boot"}));
  EXPECT_EQ(dev.uart_text(), "\r\nkernel image up, counter 41\r\n");
}

TEST_F(Kernel, UartCarriesBytesAt115200Baud) {
  dev.run_for(100 * kMs);
  // 31 bytes of 86.8 us each after the start of the first.
  auto lines = dev.trace();
  sim::vtime_t sent = 0;
  for (const auto& l : lines) {
    if (l.channel == "uart") sent = l.time;
  }
  EXPECT_NEAR(static_cast<double>(sent) / sim::kUs, 31 * 86.8, 40.0);
}

TEST_F(Kernel, PrintingFasterThanTheLineLosesWhatTheFifoCannotHold) {
  dev.run_for(10 * kMs);
  size_t before = dev.uart_text().size();
  command("x", 100 * kMs);
  // 256 bytes wait in the FIFO and the few that leave while printing goes on (87 us each,
  // printing costs about 1 us a character) make room; the rest is dropped, nothing waits.
  size_t sent = dev.uart_text().size() - before;
  EXPECT_GE(sent, 257u);
  EXPECT_LE(sent, 262u);
  EXPECT_EQ(dev.uart_text().substr(before, 20), "000000000\n000000001\n");
}

TEST_F(Kernel, ResetRestoresEveryGlobalAndStatic) {
  dev.run_for(10 * kMs);
  command("g");
  command("g");
  EXPECT_EQ(lines_matching("^counter").back(), "counter 43 zeroed 2 calls 2\n");
  command("r");
  command("g");
  EXPECT_EQ(lines_matching("^counter").back(), "counter 42 zeroed 1 calls 1\n");
  EXPECT_EQ(lines_matching("kernel image up").size(), 2u);
  EXPECT_EQ(dev.boots(), 3u);
}

TEST_F(Kernel, RepeatedTimerKeepsItsScheduleAndBlockedHandlersRunLate) {
  dev.run_for(10 * kMs);
  command("t", 5 * kMs);  // ticks every 100 ms from here
  command("b", 1 * kSec);  // a 200 ms busy wait inside RTC1, starting 250 ms from now
  long block_start = value("block start", "start");
  long block_end = value("block end", "end");
  EXPECT_NEAR(block_end - block_start, 200, 1);
  // Ticks that fell inside the block come right after it; the schedule does not slip.
  std::vector<long> ticks;
  std::vector<long> counts;
  for (const auto& l : lines_matching("^tick")) {
    std::smatch m;
    std::regex_search(l, m, std::regex("at (\\d+) cnt (\\d+)"));
    ticks.push_back(std::stol(m[1]));
    counts.push_back(std::stol(m[2]));
  }
  ASSERT_GE(ticks.size(), 9u);
  int late = 0;
  for (size_t i = 1; i < ticks.size(); ++i) {
    if (ticks[i] >= block_end - 1 && ticks[i] <= block_end + 1) ++late;
  }
  EXPECT_EQ(late, 2);  // the two expiries inside the 200 ms block
  // 100 ms is 1638 ticks; the last tick is back on the schedule.
  EXPECT_EQ((counts.back() - counts[0]) % 1638, 0);
}

TEST_F(Kernel, TimerOperationQueueHoldsTenRequests) {
  dev.run_for(10 * kMs);
  command("q", 100 * kMs);
  auto lines = lines_matching("^request");
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[9], "request 10: 0\n");
  EXPECT_EQ(lines[10], "request 11: 4\n");  // NRF_ERROR_NO_MEM
}

TEST_F(Kernel, InterruptPreemptsAThreadModeBusyWait) {
  dev.run_for(10 * kMs);
  command("t", 5 * kMs);
  command("w", 1 * kSec);
  long start = value("wait start", "start");
  long end = value("wait end", "end");
  long ticks = value("wait end", "ticks");
  EXPECT_GE(ticks, 4);
  // The handlers' own time (printing, a few platform calls) lengthens the wait a little.
  EXPECT_GE(end - start, 500);
  EXPECT_LE(end - start, 502);
}

TEST_F(Kernel, FatalErrorHaltsWithItsReportOnRtt) {
  dev.run_for(10 * kMs);
  command("f", 100 * kMs);
  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, 4u);
  EXPECT_EQ(dev.halt_info().file, "tests/kernel/image/kernel_image.cpp");
  auto rtt = dev.rtt_lines();
  ASSERT_EQ(rtt.size(), 4u);
  EXPECT_EQ(rtt[0], "<info> app: about to fail");
  EXPECT_TRUE(std::regex_match(rtt[1], std::regex("<error> app: ERROR 4 \\[NRF_ERROR_NO_MEM\\] at "
                                                  "tests/kernel/image/kernel_image.cpp:\\d+")));
  EXPECT_TRUE(std::regex_match(rtt[2], std::regex("PC at: 0x000[0-9a-f]{5}")));
  EXPECT_EQ(rtt[3], "<error> app: End of error report");
  // The world goes on; the device does not.
  sim::vtime_t t = dev.now();
  dev.run_for(5 * kSec);
  EXPECT_EQ(dev.now(), t + 5 * kSec);
  EXPECT_TRUE(dev.halted());
}

TEST_F(Kernel, FailedPlatformCheckReportsDeadBeef) {
  dev.run_for(10 * kMs);
  command("a", 100 * kMs);
  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, 0xDEADBEEFu);
  EXPECT_EQ(dev.halt_info().file, "platform/host/boards.cpp");
  EXPECT_NE(dev.rtt_text().find("ERROR 3735928559 [Unknown error code] at platform/host/boards.cpp:"), std::string::npos);
}

TEST_F(Kernel, SystemOffWakesOnTheArmedButtonLevelWithAFreshStart) {
  dev.run_for(10 * kMs);
  command("g");
  command("o", 100 * kMs);
  ASSERT_TRUE(dev.off());
  EXPECT_EQ(dev.pin(17), 1);  // outputs keep their levels in System OFF
  dev.run_for(2 * kSec);
  EXPECT_TRUE(dev.off());
  dev.push();
  dev.run_for(10 * kMs);
  EXPECT_EQ(dev.cpu_state(), sim::CpuState::Running);
  auto sys = dev.trace_payloads("sys");
  EXPECT_EQ(std::vector<std::string>(sys.end() - 3, sys.end()),
            (std::vector<std::string>{"system-off", "wake", "boot"}));
  dev.release();
  command("g");
  EXPECT_EQ(lines_matching("^counter").back(), "counter 42 zeroed 1 calls 1\n");
}

TEST_F(Kernel, IdlePollingLoopMovesOnToTheNextEvent) {
  dev.run_for(10 * kMs);
  command("p", 10 * kMs);
  uint64_t calls = sim::kernel().calls();
  dev.run_for(30 * kSec);
  // Thirty seconds of polling, a call and a few blocks a pass, would be some 20 million calls.
  EXPECT_LT(sim::kernel().calls() - calls, 100000u);
  dev.push();
  dev.run_for(10 * kMs);
  long start = value("poll start", "start");
  long end = value("poll end", "end");
  EXPECT_NEAR(end - start, 30010, 2);
}

// What a loop sees does not depend on fast-forward: the same lines, at the same virtual times,
// whether it reads a time source, counts its passes, calls from two places or carries a value
// from one call to the next in registers.
struct LoopCase {
  const char* command;
  const char* line;  // how its last line starts
  const char* name;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << "command '" << c.command << "'"; }

class KernelLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(KernelLoop, EndsAtTheSameTimeWithTheSameResultWithAndWithoutFastForward) {
  std::vector<sim::TraceLine> runs[2];
  for (int ff = 0; ff < 2; ++ff) {
    sim::DeviceOptions opt;
    opt.fast_forward = ff == 1;
    sim::Device dev{"kernel_image", opt};
    dev.run_for(10 * kMs);
    dev.uart_rx(GetParam().command);
    dev.run_for(50 * kMs);
    for (const auto& l : dev.trace()) {
      if (l.channel == "uart") runs[ff].push_back(l);
    }
    ASSERT_FALSE(runs[ff].empty());
    std::string start = sim::quote(GetParam().line);
    start.pop_back();  // the closing quote
    EXPECT_EQ(runs[ff].back().payload.rfind(start, 0), 0u) << runs[ff].back().payload;
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[0][i].time, runs[1][i].time) << runs[0][i].payload;
    EXPECT_EQ(runs[0][i].payload, runs[1][i].payload);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, KernelLoop,
    ::testing::Values(LoopCase{"c", "rtc wait 164 ticks\n", "BusyWaitOnTheRtcCounter"},  // 10 ms, read again after
                      LoopCase{"n", "bounded poll 5000 passes ", "PollBoundedToAPassCountOnTheStack"},
                      LoopCase{"m", "global poll 5000 passes ", "PollBoundedToAPassCountInAGlobal"},
                      LoopCase{"k", "pointed poll 5000 passes ", "PollBoundedToAPassCountInAnAddressTakenLocal"},
                      LoopCase{"y", "tick seen after read ", "PollFromTwoPlacesUntilAnInterrupt"},
                      LoopCase{"v", "carried ", "ValueCarriedInRegistersFromCallToCall"}),
    [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

// Two interrupts fall due at the tick a busy wait ends: the wait returns only once both have
// been taken, the second one's event included.
TEST_F(Kernel, AWaitEndsWithEverythingDueAtItsLastMomentDone) {
  dev.run_for(10 * kMs);
  static volatile uint32_t* seen[2];
  seen[0] = static_cast<volatile uint32_t*>(sim::kernel().firmware_symbol("g_seen_a"));
  seen[1] = static_cast<volatile uint32_t*>(sim::kernel().firmware_symbol("g_seen_b"));
  ASSERT_TRUE(seen[0] && seen[1]);
  sim::kernel().irq_connect(sim::IRQ_SWI0, [] { *seen[0] = 1; }, 6);
  sim::kernel().irq_connect(sim::IRQ_SWI1, [] { *seen[1] = 1; }, 6);
  sim::kernel().irq_enable(sim::IRQ_SWI0);
  sim::kernel().irq_enable(sim::IRQ_SWI1);
  sim::kernel().set_watch({[](const char* call) {
                             if (std::string(call) != "nrf_delay_ms") return;
                             sim::vtime_t end = sim::kernel().now() + 5 * kMs;
                             sim::kernel().at(end, [] { sim::kernel().irq_pend(sim::IRQ_SWI0); });
                             sim::kernel().at(end, [] { sim::kernel().irq_pend(sim::IRQ_SWI1); });
                           },
                           {}});
  command("z");
  sim::kernel().set_watch({});
  EXPECT_EQ(lines_matching("^after the wait"), (std::vector<std::string>{"after the wait a=1 b=1\n"}));
}

TEST_F(Kernel, LogIsWrittenOutOneEntryPerProcessCall) {
  dev.run_for(10 * kMs);
  command("l");
  EXPECT_TRUE(dev.rtt_lines().empty());  // deferred: nothing written yet
  command("d", 100 * kMs);
  EXPECT_EQ(lines_matching("^more").size(), 9u);
  auto rtt = dev.rtt_lines();
  ASSERT_EQ(rtt.size(), 10u);
  EXPECT_EQ(rtt[0], "<info> app: entry 0");
  EXPECT_EQ(rtt[9], "<info> app: entry 9");
}

TEST(KernelGuard, FirmwareThatNeverCallsThePlatformIsReported) {
  EXPECT_EXIT(
      {
        sim::DeviceOptions opt;
        opt.spin_guard_s = 1.0;
        sim::Device dev("kernel_image", opt);
        dev.run_for(10 * kMs);
        dev.uart_rx("s");
        dev.run_for(kSec);
      },
      ::testing::ExitedWithCode(70), "spin guard: .*last platform call");
}

}  // namespace
