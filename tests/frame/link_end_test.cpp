// A link that ends while one of its requests waits for an answer: whatever the request and
// however the end falls against its handling, the device carries on (frametest_a) and serves
// the next central.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/central.h"
#include "sim/device.h"

using sim::kMs;
using sim::kSec;

namespace {

const std::vector<std::string>& notifications() { return sim::central().notifications(); }

// What a central can do next: see the device advertise, connect, and get a notification.
void expect_serves_the_next_central(sim::Device& dev) {
  ASSERT_FALSE(dev.halted()) << "halted with code " << dev.halt_info().code << " at " << dev.halt_info().file << ":"
                             << dev.halt_info().line;
  ASSERT_TRUE(dev.run_until([] { return sim::scanner().scan(false).has_value(); }, 2 * kSec));
  sim::central().connect();
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 2 * kSec));
  sim::central().notify(true);
  dev.run_for(300 * kMs);
  size_t before = notifications().size();
  sim::central().write("send again");
  ASSERT_TRUE(dev.run_until([&] { return notifications().size() > before; }, 1 * kSec));
  EXPECT_EQ(notifications().back(), "again");
  EXPECT_FALSE(dev.halted());
}

// When the negotiation of a 100 ms link gives up: 30 s after the central's third refusal.
sim::vtime_t params_failure_time(const sim::Device& dev) {
  int answers = 0;
  for (const sim::TraceLine& l : dev.trace()) {
    if (l.channel == "ble" && l.payload.rfind("params interval=100ms", 0) == 0 && ++answers == 3) {
      return l.time + 30 * kSec;
    }
  }
  return sim::kForever;
}

struct Kind {
  const char* name;
  bool refuse_params;  // connects at 100 ms and refuses every update
  std::function<void(sim::Device&)> prepare;
  std::function<void()> request;
};

enum class End { SameEvent, NextEvent, DuringBlockingHandler };

struct Case {
  Kind kind;
  End end;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.kind.name; }

const std::vector<Kind> kKinds = {
    {"Pair", false, nullptr, [] { sim::central().pair(sim::PairOptions{}); }},
    {"Phy", false, nullptr, [] { sim::central().phy(); }},
    {"QueuedWrite", false, nullptr, [] { sim::central().write(std::string(300, 'q')); }},
    {"GattTimeoutClient", false, nullptr, [] { sim::central().gatt_timeout(true); }},
    {"GattTimeoutServer", false, nullptr, [] { sim::central().gatt_timeout(false); }},
    // The second time-out's disconnection finds the stack already ending the link.
    {"BothGattTimeouts", false, nullptr,
     [] {
       sim::central().gatt_timeout(true);
       sim::central().gatt_timeout(false);
     }},
    // The device's own request, the failed negotiation's disconnection (due 500 ms after the
    // preparation), meets the disconnection the device started at a GATT time-out, which takes
    // until the supervision time-out since the central no longer answers.
    {"ParamRefusal", true,
     [](sim::Device& dev) {
       ASSERT_TRUE(dev.run_until([&] { return params_failure_time(dev) != sim::kForever; }, 120 * kSec));
       dev.run_for(params_failure_time(dev) - 500 * kMs - dev.now());
     },
     [] {
       sim::central().gatt_timeout(true);
       sim::central().vanish();
     }},
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Kind& k : kKinds) {
    for (End e : {End::SameEvent, End::NextEvent, End::DuringBlockingHandler}) cases.push_back({k, e});
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const char* end = info.param.end == End::SameEvent   ? "SameEvent"
                    : info.param.end == End::NextEvent ? "NextEvent"
                                                       : "DuringBlockingHandler";
  return std::string(info.param.kind.name) + "_" + end;
}

class FrameLinkEnd : public ::testing::TestWithParam<Case> {};

TEST_P(FrameLinkEnd, DeviceServesTheNextCentral) {
  const Case& c = GetParam();
  sim::Device dev("frametest_a");
  dev.run_for(500 * kMs);
  sim::ConnectOptions o;
  if (c.kind.refuse_params) {
    sim::central().refuse_params(true);
    o.interval_ms = 100;
  }
  sim::central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 2 * kSec));
  sim::central().notify(true);
  dev.run_for(1 * kSec);
  if (c.kind.prepare) c.kind.prepare(dev);
  ASSERT_TRUE(sim::central().connected());

  switch (c.end) {
    case End::SameEvent:
      c.kind.request();
      sim::central().disconnect();
      break;
    case End::NextEvent:
      c.kind.request();
      dev.run_for(static_cast<sim::vtime_t>(sim::central().interval_ms() * static_cast<double>(kMs)));
      sim::central().disconnect();
      break;
    case End::DuringBlockingHandler:
      // The request and the end of the link both come while the event interrupt is busy.
      sim::central().write("block 1000");
      dev.run_for(150 * kMs);
      c.kind.request();
      dev.run_for(200 * kMs);
      sim::central().disconnect();
      break;
  }
  ASSERT_TRUE(dev.run_until([] { return !sim::central().connected(); }, 5 * kSec));
  dev.run_for(1500 * kMs);
  sim::central().refuse_params(false);
  expect_serves_the_next_central(dev);
}

INSTANTIATE_TEST_SUITE_P(RequestKindsAndEnds, FrameLinkEnd, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
