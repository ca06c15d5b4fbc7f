// Random sequences of what a phone, the user and the wire can do to an image (connect, pair,
// requests, writes, GATT time-outs, parameter refusals, leaving, button presses, UART input),
// each followed by a health check: once everything has settled the image must advertise, take
// a new central and notify it (a line on its UART goes out through the bridge). No sequence may
// leave an image halted or deaf.
//
// The sequences are seeded, so a failure repeats; its message lists the sequence in the
// scenario language, to replay with the image's runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ble_gap.h"
#include "sim/central.h"
#include "sim/device.h"
#include "sim/scenario.h"
#include "sim/softdevice.h"

using sim::kMs;
using sim::kSec;

namespace {

constexpr int kSequences = 40;  // per image
constexpr int kActionsPerSequence = 14;

struct Image {
  const char* name;
  const char* image;
  std::vector<std::string> commands;  // its app commands
};

struct Step {
  std::string text;  // the step in the scenario language
  std::function<void(sim::Device&)> act;
};

std::string ms_text(sim::vtime_t t) { return std::to_string(t / kMs) + "ms"; }

class Generator {
 public:
  Generator(uint32_t seed, const Image& image) : rng_(seed), image_(image) {}

  std::vector<Step> sequence() {
    std::vector<Step> steps;
    for (int i = 0; i < kActionsPerSequence; i++) {
      steps.push_back(action());
      if (pick(3) != 0) steps.push_back(pause());
    }
    return steps;
  }

 private:
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  Step pause() {
    static const sim::vtime_t kPauses[] = {0, 7 * kMs, 30 * kMs, 100 * kMs, 400 * kMs, 1500 * kMs, 6 * kSec};
    sim::vtime_t t = kPauses[pick(sizeof kPauses / sizeof kPauses[0])];
    if (t == 0) t = 1 + pick(40) * kMs;
    return {"run " + ms_text(t), [t](sim::Device& dev) { dev.run_for(t); }};
  }

  Step action() {
    switch (pick(17)) {
      case 0:
      case 1: {
        static const double kIntervals[] = {7.5, 30, 100};
        static const uint16_t kMtus[] = {23, 100, 247};
        sim::ConnectOptions o;
        o.interval_ms = kIntervals[pick(3)];
        o.mtu = kMtus[pick(3)];
        char text[64];
        std::snprintf(text, sizeof text, "connect interval=%g mtu=%u", o.interval_ms, static_cast<unsigned>(o.mtu));
        return {text, [o](sim::Device&) { sim::central().connect(o); }};
      }
      case 2:
        return {"disconnect", [](sim::Device&) { sim::central().disconnect(); }};
      case 3:
        return {"vanish", [](sim::Device&) { sim::central().vanish(); }};
      case 4:
        return pick(4) ? Step{"notify on", [](sim::Device&) { sim::central().notify(true); }}
                       : Step{"notify off", [](sim::Device&) { sim::central().notify(false); }};
      case 5:
      case 6: {
        std::string text = image_.commands.empty() || pick(3) == 0 ? std::string("x") : image_.commands[pick(
                                                                                         static_cast<uint32_t>(image_.commands.size()))];
        bool cmd = pick(4) == 0;
        return {std::string(cmd ? "write-cmd \"" : "write \"") + text + "\"", [text, cmd](sim::Device&) {
                  sim::central().write(text, cmd ? sim::WriteKind::Command : sim::WriteKind::Auto);
                }};
      }
      case 7: {
        std::string text(300, 'q');  // longer than any MTU carries: a queued write
        return {"write \"" + text + "\"", [text](sim::Device&) { sim::central().write(text); }};
      }
      case 8: {
        sim::PairOptions o;
        std::string text = "pair";
        switch (pick(4)) {
          case 0:
            o.io = BLE_GAP_IO_CAPS_KEYBOARD_ONLY;
            o.mitm = true;
            o.bond = true;
            text += " io=keyboard mitm bond";
            break;
          case 1:
            o.bond = true;
            text += " bond";
            break;
          case 2:
            o.io = BLE_GAP_IO_CAPS_KEYBOARD_ONLY;
            o.mitm = true;
            o.passkey = sim::PairOptions::Passkey::Wrong;
            text += " io=keyboard mitm passkey=wrong";
            break;
          default:
            break;
        }
        return {text, [o](sim::Device&) { sim::central().pair(o); }};
      }
      case 9:
        return {"phy", [](sim::Device&) { sim::central().phy(); }};
      case 10:
        return {"mtu 185", [](sim::Device&) { sim::central().mtu(185); }};
      case 11:
        return pick(2) ? Step{"refuse-params", [](sim::Device&) { sim::central().refuse_params(true); }}
                       : Step{"params interval=100", [](sim::Device&) { sim::central().params(100, 0, 4000); }};
      case 12: {
        bool client = pick(2) == 0;
        return {client ? "gatt-timeout client" : "gatt-timeout server",
                [client](sim::Device&) { sim::central().gatt_timeout(client); }};
      }
      case 13:
        return pick(2) ? Step{"encrypt", [](sim::Device&) { sim::central().encrypt(); }}
                       : Step{"new-central", [](sim::Device&) { sim::central().new_identity(); }};
      case 14:
      case 15: {
        static const sim::vtime_t kHolds[] = {30 * kMs, 120 * kMs, 900 * kMs, 1600 * kMs, 3200 * kMs, 5 * kSec};
        sim::vtime_t hold = kHolds[pick(sizeof kHolds / sizeof kHolds[0])];
        return {"press " + ms_text(hold), [hold](sim::Device& dev) { dev.press(hold); }};
      }
      default: {
        static const char* kLines[] = {"hello\n", "abc\r\n", "no end", "\n"};
        std::string text = pick(4) ? kLines[pick(4)] : std::string(300, 'u') + "\n";
        std::string shown;
        for (char ch : text) shown += ch == '\n' ? "\\n" : ch == '\r' ? "\\r" : std::string(1, ch);
        return {"uart \"" + shown + "\"", [text](sim::Device& dev) { dev.uart_rx(text); }};
      }
    }
  }

  std::mt19937 rng_;
  const Image& image_;
};

std::string listing(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps) out += s.text + "\n";
  return out;
}

// The health check: the central lets go, everything settles (a blocking sweep, a supervision
// time-out, a reset), then a new phone finds the device, connects and gets a notification.
void expect_healthy(sim::Device& dev, const std::string& steps) {
  sim::central().disconnect();
  sim::central().refuse_params(false);
  sim::central().new_identity();
  dev.run_for(12 * kSec);
  if (dev.off()) {
    // lavique's power-off command; its button wakes it.
    dev.press(200 * kMs);
    dev.run_for(1 * kSec);
  }
  ASSERT_FALSE(dev.halted()) << "halted with code " << dev.halt_info().code << " at " << dev.halt_info().file << ":"
                             << dev.halt_info().line << " after\n"
                             << steps;
  // corvane-lite's sweeps block its BLE event handling for 9 s each, and the commands that
  // reached the stack before the link ended still run one after the other: two of them leave
  // the unit silent for 18 s after the link ended, more than the settling time above.
  ASSERT_TRUE(dev.run_until([] { return sim::scanner().scan(false).has_value(); }, 40 * kSec))
      << "not advertising after\n"
      << steps;
  sim::central().connect();
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 2 * kSec)) << "no connection after\n" << steps;
  sim::central().notify(true);
  dev.run_for(500 * kMs);
  auto arrived = [] {
    for (const std::string& n : sim::central().notifications()) {
      if (n == "health\n") return true;
    }
    return false;
  };
  // A few tries: a beep of the crash alarm blocks the timer interrupt, which outranks the UART,
  // for 200 ms of every second, and bytes that arrive then overrun the receiver. Line ends go
  // first, for a partial line left in the bridge or a line being dropped after such an overrun.
  bool delivered = false;
  for (int attempt = 0; attempt < 5 && !delivered; attempt++) {
    dev.uart_rx(std::string(8, '\n'));
    dev.run_for(100 * kMs);
    dev.uart_rx("health\n");
    delivered = dev.run_until(arrived, 500 * kMs);
  }
  EXPECT_TRUE(delivered) << "no notification after\n" << steps;
  EXPECT_FALSE(dev.halted()) << steps;
}

class Soak : public ::testing::TestWithParam<Image> {};

void PrintTo(const Image& image, std::ostream* os) { *os << image.image; }

TEST_P(Soak, NoSequenceLeavesTheImageHaltedOrDeaf) {
  const Image& image = GetParam();
  for (int i = 0; i < kSequences; i++) {
    uint32_t seed = static_cast<uint32_t>(1000 + i);
    Generator gen(seed, image);
    std::vector<Step> steps = gen.sequence();
    std::string text = "run 500ms\n" + listing(steps);
    SCOPED_TRACE("sequence seed " + std::to_string(seed));
    sim::Device dev(image.image, sim::DeviceOptions{seed});
    dev.run_for(500 * kMs);
    for (const Step& s : steps) s.act(dev);
    expect_healthy(dev, text);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// The link's MTU is set once: the central refuses the scenario's `mtu` after the exchange at
// connection, and a faulty central that asks anyway, twice, leaves the MTU as it is. Long lines
// go through the bridge meanwhile, in pieces of that MTU, and the image goes on.
TEST_P(Soak, LaterMtuExchangesLeaveTheLinkAsItIs) {
  std::string lines;
  for (int i = 0; i < 4; i++) lines += "uart \"" + std::string(200, static_cast<char>('a' + i)) + "\\n\"\n";
  std::string text = "connect\nrun 300ms\nnotify on\n" + lines + "mtu 23\nrun 2s\n";
  sim::Device dev(GetParam().image);
  dev.run_for(500 * kMs);
  for (const sim::ScenarioStep& s : sim::parse_scenario(text)) s.action(dev);
  auto ble = dev.trace_payloads("ble");
  EXPECT_NE(std::find(ble.begin(), ble.end(), "not-done mtu reason=exchanged"), ble.end());
  for (int i = 0; i < 2; i++) {
    for (const sim::ScenarioStep& s : sim::parse_scenario(lines)) s.action(dev);
    sim::central().mtu_regardless(23);
    dev.run_for(2 * kSec);
  }
  EXPECT_EQ(sim::air::att_mtu(), 247);
  ASSERT_FALSE(dev.halted()) << "halted with code " << dev.halt_info().code << " at " << dev.halt_info().file << ":"
                             << dev.halt_info().line;
  // Each line that goes out (a report may take the queue's place and drop one) goes whole.
  int whole = 0;
  for (const std::string& n : sim::central().notifications()) {
    if (n[0] < 'a' || n[0] > 'd') continue;
    EXPECT_EQ(n.size(), 201u);
    whole++;
  }
  EXPECT_GE(whole, 3);
  expect_healthy(dev, text);
}

INSTANTIATE_TEST_SUITE_P(Images, Soak,
                         ::testing::Values(Image{"Corvane", "corvane", {"1", "2", "3", "4"}},
                                           Image{"CorvaneLite", "corvane-lite", {"1", "0", "2", "3"}},
                                           Image{"Lavique", "lavique", {"1"}},
                                           Image{"LaviqueLite", "lavique-lite", {}},
                                           Image{"Pellora", "pellora", {}},
                                           Image{"PelloraDk", "pellora-dk", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
