// The frame in its two test images: frametest_a (profile A, pairing-LED blinker, no RX pull-up,
// idle step, hooks that mark where they run) and frametest_b (profile B, plain advertising,
// RX pull-up, button on from start-up, security parameters set to none in every pass, no hooks).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "nrf_error.h"
#include "sim/central.h"
#include "sim/device.h"
#include "sim/gpio.h"
#include "timing.h"
#include "uart_lines.h"

using sim::kMs;
using sim::kSec;
using sim::kRtcTick;

namespace {

constexpr const char* kNusUuid = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";

std::vector<std::string> trace_of(const sim::Device& dev, const std::string& channel) {
  return dev.trace_payloads(channel);
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The UART lines printed so far (whole, however the trace wrote them), quoted as the trace quotes.
std::vector<std::string> printed(const sim::Device& dev) {
  std::vector<std::string> out;
  for (const std::string& l : uart::since(dev, 0)) {
    out.push_back(sim::quote(l));
  }
  return out;
}

sim::vtime_t time_of(const sim::Device& dev, const std::string& channel, const std::string& payload) {
  for (const sim::TraceLine& l : dev.trace()) {
    if (l.channel == channel && l.payload == payload) return l.time;
  }
  return sim::kForever;
}

bool rtt_has(const sim::Device& dev, const std::string& text) {
  return dev.rtt_text().find(text) != std::string::npos;
}

// A device connected to the central with notifications on, its start-up behind it.
void connect(sim::Device& dev, sim::ConnectOptions o = {}) {
  dev.run_for(500 * kMs);
  sim::central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().discovered(); }, 2 * kSec));
  sim::central().notify(true);
  dev.run_for(300 * kMs);
}

const std::vector<std::string>& notifications() { return sim::central().notifications(); }

// Passkey pairing with a bond (a central that types the displayed passkey).
void pair_with_passkey(sim::Device& dev) {
  sim::PairOptions p;
  p.io = BLE_GAP_IO_CAPS_KEYBOARD_ONLY;
  p.mitm = true;
  p.bond = true;
  sim::central().pair(p);
  dev.run_for(2 * kSec);
}

// A central that has bonded by passkey, disconnected again.
void bond_and_disconnect(sim::Device& dev) {
  connect(dev);
  pair_with_passkey(dev);
  ASSERT_TRUE(sim::central().paired());
  sim::central().disconnect();
  dev.run_for(500 * kMs);
}

// The quoted form the trace uses for a notification's bytes.
std::string q(const std::string& s) { return sim::quote(s); }

}  // namespace

// ---------------------------------------------------------------- start-up and advertising

TEST(FrameStartup, BannerThenLogLineThenAdvertisingWithBlinker) {
  sim::Device dev("frametest_a");
  dev.run_for(500 * kMs);

  auto uart = printed(dev);
  ASSERT_EQ(uart.size(), 3u);
  EXPECT_EQ(uart[0], q("\r\n"));
  EXPECT_EQ(uart[1], q("Frame test A started.\r\n"));
  EXPECT_EQ(uart[2], q("Scanning Start\n"));
  EXPECT_TRUE(contains(trace_of(dev, "adv"), "start interval=40ms name=\"FrameTest_A\""));
  EXPECT_TRUE(rtt_has(dev, "<info> app: Debug logging for UART over RTT started."));
  EXPECT_FALSE(dev.halted());
}

TEST(FrameStartup, PlainImageNeverBlinksAndKeepsItsLogQueued) {
  sim::Device dev("frametest_b");
  dev.run_for(5 * kSec);

  auto uart = printed(dev);
  ASSERT_EQ(uart.size(), 2u);
  EXPECT_EQ(uart[1], q("Frame test B started.\r\n"));
  EXPECT_TRUE(contains(trace_of(dev, "adv"), "start interval=40ms name=\"FrameTest_Device\""));
  // gpio_init's one write; the advertising events do not touch the pin.
  EXPECT_EQ(dev.pin_history(17).size(), 1u);
  // The main loop never writes out the deferred log.
  EXPECT_FALSE(rtt_has(dev, "<info> app:"));
}

TEST(FrameStartup, ReceivePinPulledUpOnlyWhereConfigured) {
  {
    sim::Device dev("frametest_a");
    dev.run_for(10 * kMs);
    EXPECT_EQ(sim::gpio().pull(8), sim::Pull::None);
  }
  {
    sim::Device dev("frametest_b");
    dev.run_for(10 * kMs);
    EXPECT_EQ(sim::gpio().pull(8), sim::Pull::Up);
    EXPECT_EQ(dev.pin(8), 1);
  }
}

TEST(FrameAdvertising, NameInAdvertisingDataUuidOnlyInScanResponse) {
  sim::Device dev("frametest_a");
  dev.run_for(100 * kMs);

  auto passive = sim::scanner().scan(false);
  ASSERT_TRUE(passive.has_value());
  EXPECT_TRUE(passive->connectable);
  // The flags (LE General Discoverable, no BR/EDR) and the complete local name, nothing else.
  const std::string name = "FrameTest_A";
  std::vector<std::vector<uint8_t>> fields;
  const std::vector<uint8_t>& d = passive->adv_data;
  for (size_t i = 0; i < d.size() && d[i] != 0; i += d[i] + 1u) {
    fields.emplace_back(d.begin() + static_cast<long>(i) + 1, d.begin() + static_cast<long>(i + d[i]) + 1);
  }
  std::vector<uint8_t> name_field = {0x09};
  name_field.insert(name_field.end(), name.begin(), name.end());
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::vector<uint8_t>>{{0x01, 0x06}, name_field}));
  EXPECT_TRUE(passive->scan_rsp.empty());

  auto active = sim::scanner().scan(true);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->name, name);
  EXPECT_EQ(active->scan_rsp.size(), 18u);
  EXPECT_EQ(active->uuids128, std::vector<std::string>{kNusUuid});
}

TEST(FrameAdvertising, BlinkStopsLitOnConnectionAndResumesOneSecondAfterDisconnection) {
  sim::Device dev("frametest_a");
  dev.run_for(3500 * kMs);
  // Dark at gpio_init, then a toggle every second from the start of advertising.
  auto h = dev.pin_history(17);
  ASSERT_GE(h.size(), 4u);
  EXPECT_EQ(h[1].level, 0);
  EXPECT_TRUE(timing::apart(h[1].time, h[2].time, kSec));
  EXPECT_TRUE(timing::apart(h[2].time, h[3].time, kSec));

  sim::central().connect();
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 2 * kSec));
  dev.run_for(3 * kSec);
  EXPECT_EQ(dev.pin(17), 0);
  size_t changes_connected = dev.pin_history(17).size();

  sim::central().disconnect();
  ASSERT_TRUE(dev.run_until([] { return !sim::central().connected(); }, 2 * kSec));
  dev.run_for(2500 * kMs);

  // Advertising restarts before the frame's own disconnection handling prints.
  long scanning = -1;
  auto uart = printed(dev);
  long disconnected = std::find(uart.begin(), uart.end(), q("Disconnected\n")) - uart.begin();
  for (long i = 0; i < disconnected; i++) {
    if (uart[i] == q("Scanning Start\n")) scanning = i;
  }
  EXPECT_GT(scanning, 2);
  EXPECT_LT(scanning, disconnected);

  h = dev.pin_history(17);
  ASSERT_GE(h.size(), changes_connected + 2);
  EXPECT_EQ(h[changes_connected].level, 1);
  // The blinker starts with advertising, when "Scanning Start\n" is printed.
  sim::vtime_t started = uart::find(dev, "Scanning Start\n").back().first_byte;
  EXPECT_TRUE(timing::apart(started, h[changes_connected].time, kSec, kRtcTick + uart::kByteTime));
  EXPECT_TRUE(timing::apart(h[changes_connected].time, h[changes_connected + 1].time, kSec));
}

// ---------------------------------------------------------------- common BLE event handling

TEST(FrameEvents, HooksRunBetweenTheirStepsOnConnectionAndDisconnection) {
  sim::Device dev("frametest_a");
  connect(dev);
  sim::central().write("state");
  dev.run_for(200 * kMs);
  sim::central().disconnect();
  dev.run_for(500 * kMs);

  auto uart = printed(dev);
  std::vector<std::string> expected = {
      q("[connected_first handle=0]\n"),   q("[connected_after_log]\n"), q("Pairing Success!\n"),
      q("[connected_before_handle handle=0]\n"),
      // corvane-lite's form: no pairing_state; the link is recorded
      q("state 0 1\n"),
      q("Scanning Start\n"),               q("Disconnected\n"),          q("[disconnected_before_handle handle=1]\n"),
      q("[disconnected_last handle=0]\n")};
  std::vector<std::string> tail(uart.end() - static_cast<long>(expected.size()), uart.end());
  EXPECT_EQ(tail, expected);
  EXPECT_TRUE(rtt_has(dev, "<info> app: Connected"));
  EXPECT_TRUE(rtt_has(dev, "<info> app: Disconnected"));
}

TEST(FrameEvents, PairingStateFollowsTheLink) {
  sim::Device dev("frametest_b");
  connect(dev);
  sim::central().write("state");
  dev.run_for(200 * kMs);
  EXPECT_TRUE(contains(printed(dev), q("Pairing Success!\n")));
  EXPECT_TRUE(contains(printed(dev), q("state 1 1\n")));

  sim::central().disconnect();
  dev.run_for(500 * kMs);
  EXPECT_TRUE(contains(printed(dev), q("Disconnected\n")));
  // After the link the bridge drops a line without error.
  dev.uart_rx("late line\n");
  dev.run_for(200 * kMs);
  EXPECT_FALSE(dev.halted());
}

TEST(FrameEvents, PhyRequestAnsweredWithAutomaticChoice) {
  sim::Device dev("frametest_a");
  connect(dev);
  sim::central().phy();
  dev.run_for(1 * kSec);
  EXPECT_TRUE(contains(trace_of(dev, "ble"), "phy tx=2M rx=2M"));
  EXPECT_TRUE(contains(printed(dev), q("[other phy]\n")));
  EXPECT_TRUE(sim::central().connected());
}

TEST(FrameEvents, GattTimeoutEndsTheLinkWithRemoteUserTerminated) {
  for (bool client : {true, false}) {
    SCOPED_TRACE(client ? "client" : "server");
    sim::Device dev("frametest_b");
    connect(dev);
    sim::central().gatt_timeout(client);
    ASSERT_TRUE(dev.run_until([] { return !sim::central().connected(); }, 2 * kSec));
    EXPECT_EQ(sim::central().disconnect_reason(), 0x13);
    dev.run_for(100 * kMs);
    EXPECT_TRUE(contains(printed(dev), q("Disconnected\n")));
    EXPECT_FALSE(dev.halted());
  }
}

// ---------------------------------------------------------------- calls on a link that is gone or going

// The line an app command of the test image prints.
std::string answer(sim::Device& dev, const std::string& command) {
  size_t m = uart::mark(dev);
  sim::central().write(command);
  EXPECT_TRUE(dev.run_until([&] { return uart::mark(dev) > m; }, 1 * kSec)) << command;
  std::vector<std::string> lines = uart::since(dev, m);
  return lines.empty() ? std::string() : lines.front();
}

// The firmware's link_call_t, as the test image's "gone" command takes it.
enum link_call_t { LINK_GATT, LINK_GAP, LINK_DISCONNECT };

std::string gone(uint32_t code, link_call_t call) {
  return "gone " + std::to_string(code) + " " + std::to_string(static_cast<int>(call));
}

// On a link that is up and that nothing ends, the frame takes a result for the link's end only
// where the call that returned it says so: a GAP call's time-out never, and its
// NRF_ERROR_INVALID_STATE (from the connection-parameter module also its timer's) not before
// the frame has asked for the end. Once it has, that code is the end it asked for, until the
// next link.
TEST(FrameLinkRule, ResultsTakenForTheLinksEndAreThoseOfALinkGoneOrGoing) {
  sim::Device dev("frametest_b");
  connect(dev);
  const struct {
    uint32_t code;
    link_call_t call;
    const char* taken;
  } cases[] = {
      {BLE_ERROR_INVALID_CONN_HANDLE, LINK_GATT, "gone 1\n"},
      {BLE_ERROR_INVALID_CONN_HANDLE, LINK_GAP, "gone 1\n"},
      {BLE_ERROR_INVALID_CONN_HANDLE, LINK_DISCONNECT, "gone 1\n"},
      {NRF_ERROR_TIMEOUT, LINK_GATT, "gone 1\n"},
      {NRF_ERROR_TIMEOUT, LINK_GAP, "gone 0\n"},
      {NRF_ERROR_INVALID_STATE, LINK_GATT, "gone 0\n"},
      {NRF_ERROR_INVALID_STATE, LINK_GAP, "gone 0\n"},
      {NRF_ERROR_INVALID_STATE, LINK_DISCONNECT, "gone 1\n"},
      {NRF_ERROR_BUSY, LINK_GAP, "gone 0\n"},
      {NRF_SUCCESS, LINK_DISCONNECT, "gone 0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(dev, gone(c.code, c.call)), c.taken) << c.code << " " << c.call;
  }

  EXPECT_EQ(answer(dev, "hangup 19"), "hangup 0 gone 1\n");
  ASSERT_TRUE(dev.run_until([] { return !sim::central().connected(); }, 2 * kSec));
  EXPECT_EQ(sim::central().disconnect_reason(), 0x13);
  dev.run_for(500 * kMs);
  connect(dev);
  EXPECT_EQ(answer(dev, gone(NRF_ERROR_INVALID_STATE, LINK_GAP)), "gone 0\n");
  EXPECT_FALSE(dev.halted());
}

// A disconnection that the stack refuses for a reason other than the link's end is fatal, and
// the report names the line that asked for it, not the frame's.
TEST(FrameLinkRule, RefusedDisconnectionIsReportedAtItsCaller) {
  sim::Device dev("frametest_b");
  connect(dev);
  sim::central().write("hangup 153");  // 0x99: no reason the stack accepts
  dev.run_for(500 * kMs);
  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, uint32_t{NRF_ERROR_INVALID_PARAM});
  EXPECT_EQ(dev.halt_info().file, "tests/frame/image/frametest.cpp");
}

// ---------------------------------------------------------------- GATT and parameters

TEST(FrameGatt, MtuExchangeSetsThePayloadAndLogsIt) {
  struct Case {
    uint16_t mtu;
    const char* entry;
  };
  for (const Case& c : {Case{247, "Data len is set to 0xF4(244)"}, Case{23, "Data len is set to 0x14(20)"},
                        Case{100, "Data len is set to 0x61(97)"}}) {
    SCOPED_TRACE(c.mtu);
    sim::Device dev("frametest_a");
    sim::ConnectOptions o;
    o.mtu = c.mtu;
    connect(dev, o);
    dev.run_for(500 * kMs);
    EXPECT_TRUE(rtt_has(dev, std::string("<info> app: ") + c.entry));
  }
}

TEST(FrameGatt, DeviceNameCannotBeWrittenOverTheAir) {
  sim::Device dev("frametest_b");
  connect(dev);
  sim::central().write_handle(3, "Renamed");  // the GAP Device Name value
  dev.run_for(500 * kMs);
  EXPECT_TRUE(contains(trace_of(dev, "ble"), "write-refused error=0x03"));
  sim::central().disconnect();
  dev.run_for(500 * kMs);
  auto scan = sim::scanner().scan(true);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->name, "FrameTest_Device");
}

TEST(FrameConnParams, UnacceptableIntervalEndsTheLinkAfterThreeRequests) {
  sim::Device dev("frametest_b");
  sim::central().refuse_params(true);
  sim::ConnectOptions o;
  o.interval_ms = 100;
  connect(dev, o);
  sim::vtime_t connected_at = time_of(dev, "ble", "connected handle=0 interval=100ms");
  ASSERT_NE(connected_at, sim::kForever);

  ASSERT_TRUE(dev.run_until([] { return !sim::central().connected(); }, 120 * kSec));
  EXPECT_EQ(sim::central().disconnect_reason(), 0x3B);
  // Three requests, 5 s after the connection and 30 s after each refusing answer; the link ends
  // 30 s after the third answer.
  std::vector<sim::vtime_t> requests;
  std::vector<sim::vtime_t> answers;
  sim::vtime_t ended = 0;
  for (const sim::TraceLine& l : dev.trace()) {
    if (l.channel != "ble") continue;
    if (l.payload.rfind("params-requested", 0) == 0) requests.push_back(l.time);
    if (l.payload.rfind("params interval=100ms", 0) == 0) answers.push_back(l.time);
    if (l.payload == "disconnected reason=0x3B by=device") ended = l.time;
  }
  ASSERT_EQ(requests.size(), 3u);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_NEAR(static_cast<double>(requests[0] - connected_at), 5.0 * kSec, 10.0 * kMs);
  // The 30 s start when the application has the answer, after the stack's processing at the
  // answer's connection event: the request and the end go out at the first connection event
  // after them, one interval later.
  EXPECT_TRUE(timing::apart(answers[0], requests[1], 30 * kSec + 100 * kMs));
  EXPECT_TRUE(timing::apart(answers[2], ended, 30 * kSec + 100 * kMs));
  EXPECT_FALSE(dev.halted());
}

// The preferred parameters span 20 to 75 ms with a 4 s supervision time-out; an interval outside
// them gets the request 5 s after the connection, and the accepting central takes the minimum.
class FrameConnParamsInterval : public ::testing::TestWithParam<std::pair<double, bool>> {};

TEST_P(FrameConnParamsInterval, RequestOnlyOutsideThePreferredRange) {
  sim::Device dev("frametest_b");
  sim::ConnectOptions o;
  o.interval_ms = GetParam().first;
  connect(dev, o);
  dev.run_for(10 * kSec);
  std::vector<std::string> requests;
  for (const std::string& p : trace_of(dev, "ble")) {
    if (p.rfind("params-requested", 0) == 0) requests.push_back(p);
  }
  if (GetParam().second) {
    EXPECT_EQ(requests, std::vector<std::string>{"params-requested min=20ms max=75ms latency=0 timeout=4000ms"});
    EXPECT_EQ(sim::central().interval_ms(), 20.0);
  } else {
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(sim::central().interval_ms(), GetParam().first);
  }
  EXPECT_TRUE(sim::central().connected());
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameConnParamsInterval,
                         ::testing::Values(std::make_pair(18.75, true), std::make_pair(20.0, false),
                                           std::make_pair(30.0, false), std::make_pair(75.0, false),
                                           std::make_pair(76.25, true)),
                         [](const auto& info) {
                           std::string n = std::to_string(static_cast<int>(info.param.first * 100));
                           return "Interval" + n;
                         });

// The queued-write module follows every new link: a long write is refused on each of them.
TEST(FrameGatt, LongWriteIsRefusedOnEveryLink) {
  sim::Device dev("frametest_b");
  for (int link = 0; link < 2; ++link) {
    connect(dev);
    int refused = sim::central().writes_refused();
    sim::central().write(std::string(300, 'q'));
    dev.run_for(500 * kMs);
    EXPECT_EQ(sim::central().writes_refused(), refused + 1) << "link " << link;
    EXPECT_EQ(sim::central().last_write_error(), 0x80) << "link " << link;
    sim::central().disconnect();
    dev.run_for(300 * kMs);
  }
  EXPECT_FALSE(dev.halted());
}

// ---------------------------------------------------------------- UART to NUS bridge

TEST(FrameBridge, LineRules) {
  struct Case {
    const char* name;
    std::string rx;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"cr lf: the lone lf is not sent", "abc\r\n", {"abc\r"}},
      {"lf ends a line", "ab\n", {"ab\n"}},
      {"a single lf", "\n", {}},
      {"a single cr", "\r", {}},
      {"two lines", "one\ntwo\r", {"one\n", "two\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Device dev("frametest_b");
    connect(dev);
    dev.uart_rx(c.rx);
    dev.run_for(500 * kMs);
    EXPECT_EQ(notifications(), c.sent);
  }
}

TEST(FrameBridge, LineCutAtTwentyBytesOnDefaultMtu) {
  sim::Device dev("frametest_b");
  sim::ConnectOptions o;
  o.mtu = 23;
  connect(dev, o);
  dev.uart_rx(std::string(30, 'x'));
  dev.run_for(500 * kMs);
  ASSERT_EQ(notifications(), std::vector<std::string>{std::string(20, 'x')});

  dev.uart_rx("\n");
  dev.run_for(500 * kMs);
  EXPECT_EQ(notifications(), (std::vector<std::string>{std::string(20, 'x'), std::string(10, 'x') + "\n"}));
}

TEST(FrameBridge, FullLineAfterLargeMtu) {
  sim::Device dev("frametest_b");
  connect(dev);  // MTU 247
  std::string line = std::string(243, 'y') + "\n";
  dev.uart_rx(line + std::string(250, 'z'));
  dev.run_for(1 * kSec);
  ASSERT_EQ(notifications().size(), 2u);
  EXPECT_EQ(notifications()[0], line);
  EXPECT_EQ(notifications()[1], std::string(244, 'z'));
}

TEST(FrameBridge, LinesWithoutLinkOrNotificationsAreLost) {
  sim::Device dev("frametest_b");
  dev.run_for(500 * kMs);
  dev.uart_rx("no link\n");
  dev.run_for(200 * kMs);
  sim::central().connect();
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 2 * kSec));
  dev.run_for(300 * kMs);
  dev.uart_rx("no notifications\n");
  dev.run_for(200 * kMs);
  sim::central().notify(true);
  dev.run_for(300 * kMs);
  dev.uart_rx("delivered\n");
  dev.run_for(300 * kMs);
  EXPECT_EQ(notifications(), std::vector<std::string>{"delivered\n"});
  EXPECT_FALSE(dev.halted());
}

TEST(FrameBridge, FullTransmitQueueIsRetriedUntilEveryLineIsSent) {
  sim::Device dev("frametest_b");
  connect(dev);
  std::vector<std::string> lines;
  std::string rx;
  for (int i = 0; i < 7; i++) {
    lines.push_back("L" + std::to_string(i) + "\n");
    rx += lines.back();
  }
  dev.uart_rx(rx);  // one line more than the stack's queue holds until the next connection event
  dev.run_for(1 * kSec);
  EXPECT_EQ(notifications(), lines);
}

// While the bridge retries, the UART interrupt holds back reception and the receiver overruns.
// The bytes the UART still held when it reported the error ("L7\n" and two more) came before the
// loss, so the line lost from may be the next one: both are dropped, the following lines go out.
TEST(FrameBridge, ReceiveErrorDropsTheLinesThatMayBeDamaged) {
  sim::Device dev("frametest_a");
  connect(dev);
  std::vector<std::string> lines;
  std::string rx;
  for (int i = 0; i < 7; i++) {
    lines.push_back("L" + std::to_string(i) + "\n");
    rx += lines.back();
  }
  // The seventh line waits for the next connection event (at most 30 ms) while the next ones
  // arrive; the long line (35 ms on the wire) ends after reception has resumed.
  dev.uart_rx(rx + "L7\n" + std::string(400, 'd') + "\n");
  dev.run_for(200 * kMs);
  dev.uart_rx("next\n");
  dev.run_for(500 * kMs);

  lines.push_back("next\n");
  EXPECT_EQ(notifications(), lines);
  EXPECT_TRUE(rtt_has(dev, "<info> app: UART receive error 0x1: line dropped"));
  EXPECT_FALSE(dev.halted());
}

// A central that stops answering while the queue is full: the retries run into the end of the
// link (supervision time-out) and the line is dropped like any line without a link.
TEST(FrameBridge, CentralVanishingDuringRetriesDoesNotHalt) {
  sim::Device dev("frametest_b");
  sim::ConnectOptions o;
  o.timeout_ms = 500;
  connect(dev, o);
  sim::central().vanish();
  std::string rx;
  for (int i = 0; i < 9; i++) rx += "V" + std::to_string(i) + "\n";
  dev.uart_rx(rx);
  dev.run_for(2 * kSec);
  EXPECT_FALSE(dev.halted()) << dev.halt_info().code;
  EXPECT_TRUE(contains(printed(dev), q("Disconnected\n")));
}

// A partial line collected under a 247-byte link outlives it; on a 23-byte link it goes out in
// pieces instead of being cut by the stack.
TEST(FrameBridge, LongerLineThanTheNewLinkCarriesIsSplit) {
  sim::Device dev("frametest_b");
  connect(dev);
  sim::central().disconnect();
  dev.run_for(500 * kMs);
  dev.uart_rx(std::string(30, 'p'));
  dev.run_for(100 * kMs);

  sim::ConnectOptions o;
  o.mtu = 23;
  connect(dev, o);
  dev.uart_rx("\n");
  dev.run_for(500 * kMs);
  EXPECT_EQ(notifications(), (std::vector<std::string>{std::string(20, 'p'), std::string(10, 'p') + "\n"}));
}

// A bonded central's notifications are on from the connection, before the new link's MTU
// exchange: the previous link's payload must not be taken for this one's.
TEST(FrameBridge, NewLinkStartsAtTheDefaultPayload) {
  sim::Device dev("frametest_a");
  bond_and_disconnect(dev);

  sim::ConnectOptions o;
  o.mtu = 23;
  size_t before = notifications().size();
  sim::central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 2 * kSec));
  dev.uart_rx(std::string(30, 'b') + "\n");
  dev.run_for(1 * kSec);
  std::vector<std::string> got(notifications().begin() + static_cast<long>(before), notifications().end());
  EXPECT_EQ(got, (std::vector<std::string>{std::string(20, 'b'), std::string(10, 'b') + "\n"}));
}

// ---------------------------------------------------------------- log, idle, fatal, System OFF

TEST(FrameIdle, BacklogIsWrittenOutOneEntryPerCallBeforeSleeping) {
  sim::Device dev("frametest_a");
  connect(dev);
  dev.run_for(1 * kSec);
  sim::central().write("log 10");
  dev.run_for(1 * kSec);

  std::vector<sim::vtime_t> times;
  for (const sim::TraceLine& l : dev.trace()) {
    if (l.channel == "rtt" && l.payload.find("<info> app: entry ") != std::string::npos) times.push_back(l.time);
  }
  ASSERT_EQ(times.size(), 10u);
  // Had the idle step slept between entries, each would wait for the next interrupt.
  EXPECT_LT(times.back() - times.front(), 5 * kMs);
  size_t at = 0;
  for (int i = 0; i < 10; i++) {
    at = dev.rtt_text().find("<info> app: entry " + std::to_string(i), at);
    EXPECT_NE(at, std::string::npos) << i;
  }
}

TEST(FrameFatal, FailedPlatformAssertionReportsDeadBeefWithItsSource) {
  sim::Device dev("frametest_b");
  connect(dev);
  EXPECT_FALSE(rtt_has(dev, "<info> app:"));
  sim::central().write("assert");
  dev.run_for(500 * kMs);

  ASSERT_TRUE(dev.halted());
  const sim::HaltInfo& h = dev.halt_info();
  EXPECT_EQ(h.code, 3735928559u);
  EXPECT_EQ(h.file, "platform/host/nrf_gpio.cpp");
  std::string report =
      "ERROR 3735928559 [Unknown error code] at platform/host/nrf_gpio.cpp:" + std::to_string(h.line);
  std::string rtt = dev.rtt_text();
  // The queued entries come out first, then the report.
  size_t queued = rtt.find("<info> app: Debug logging for UART over RTT started.");
  size_t connected = rtt.find("<info> app: Connected");
  size_t error = rtt.find(report);
  ASSERT_NE(queued, std::string::npos);
  ASSERT_NE(error, std::string::npos);
  EXPECT_LT(queued, connected);
  EXPECT_LT(connected, error);
  EXPECT_NE(rtt.find("End of error report", error), std::string::npos);

  // Halted for good: no restart, no further output.
  size_t uart_lines = printed(dev).size();
  dev.run_for(5 * kSec);
  EXPECT_TRUE(dev.halted());
  EXPECT_EQ(dev.boots(), 1u + 1u);  // power-on boot and the reset-pin boot only
  EXPECT_EQ(printed(dev).size(), uart_lines);
}

// An image that never writes out its log keeps only the newest entries that fit the queue; the
// final flush shows those, the oldest of them first, and then the report.
TEST(FrameFatal, NeverWrittenLogKeepsItsNewestEntriesForTheReport) {
  sim::Device dev("frametest_b");
  connect(dev);
  sim::central().write("log 200");
  dev.run_for(200 * kMs);
  sim::central().write("assert");
  dev.run_for(500 * kMs);
  ASSERT_TRUE(dev.halted());

  std::vector<int> entries;
  long report = -1;
  auto rtt = trace_of(dev, "rtt");
  for (size_t i = 0; i < rtt.size(); i++) {
    const std::string prefix = "<info> app: entry ";
    if (rtt[i].rfind(prefix, 0) == 0) entries.push_back(std::stoi(rtt[i].substr(prefix.size())));
    if (rtt[i].find("ERROR 3735928559") != std::string::npos) report = static_cast<long>(i);
  }
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), 199);
  EXPECT_GT(entries.front(), 0);  // the oldest were dropped for the newer ones
  for (size_t i = 1; i < entries.size(); i++) EXPECT_EQ(entries[i], entries[i - 1] + 1);
  EXPECT_FALSE(rtt_has(dev, "Debug logging for UART over RTT started."));
  EXPECT_GT(report, static_cast<long>(entries.size()) - 1);
}

TEST(FrameSystemOff, OffUntilTheButtonWakesTheChip) {
  sim::Device dev("frametest_b");
  connect(dev);
  unsigned boots = dev.boots();
  sim::central().write("off");
  dev.run_for(500 * kMs);
  ASSERT_TRUE(dev.off());
  EXPECT_TRUE(contains(trace_of(dev, "sys"), "system-off"));
  dev.run_for(10 * kSec);
  EXPECT_TRUE(dev.off());

  dev.push();
  dev.run_for(500 * kMs);
  EXPECT_FALSE(dev.off());
  EXPECT_EQ(dev.boots(), boots + 1);
  auto uart = printed(dev);
  EXPECT_EQ(std::count(uart.begin(), uart.end(), q("Frame test B started.\r\n")), 2);
}

// ---------------------------------------------------------------- security profiles

TEST(FrameSecurity, ProfileAPairsWithPasskeyAndLogsTheStatus) {
  sim::Device dev("frametest_a");
  connect(dev);
  pair_with_passkey(dev);
  EXPECT_TRUE(contains(trace_of(dev, "sec"), "paired mitm=1 bond=1"));
  EXPECT_TRUE(rtt_has(dev, "<info> app: BLE_GAP_EVT_AUTH_STATUS: status=0x0 bond=0x1 lv4: 0 kdist_own:0x3 "
                           "kdist_peer:0x3"));
  EXPECT_TRUE(sim::central().connected());
}

// Profile A takes keys down to 7 bytes, the least the stack allows.
TEST(FrameSecurity, ProfileAPairsWithACentralOfferingASevenByteKey) {
  sim::Device dev("frametest_a");
  connect(dev);
  sim::PairOptions p;
  p.io = BLE_GAP_IO_CAPS_KEYBOARD_ONLY;
  p.mitm = true;
  p.bond = true;
  p.max_key_size = 7;
  sim::central().pair(p);
  dev.run_for(2 * kSec);
  EXPECT_TRUE(sim::central().paired());
  EXPECT_TRUE(sim::central().encrypted());
}

TEST(FrameSecurity, ProfileAWithoutInputPairsWithoutMitmAndThePlainHandlerKeepsTheLink) {
  sim::Device dev("frametest_a");
  connect(dev);
  sim::PairOptions p;
  p.bond = true;
  sim::central().pair(p);
  dev.run_for(2 * kSec);
  EXPECT_TRUE(contains(trace_of(dev, "sec"), "paired mitm=0 bond=1"));
  EXPECT_TRUE(sim::central().connected());
}

TEST(FrameSecurity, ProfileBRefusesPairingOnceTheMainLoopRuns) {
  sim::Device dev("frametest_b");
  connect(dev);
  sim::PairOptions p;
  p.bond = true;
  sim::central().pair(p);
  dev.run_for(2 * kSec);
  EXPECT_EQ(sim::central().sec_failure(), 0x85);
  EXPECT_TRUE(sim::central().connected());
  EXPECT_FALSE(sim::central().encrypted());
  EXPECT_TRUE(sim::bonds_in_flash().empty());

  // The unencrypted link still carries the NUS.
  sim::central().write("send hi");
  dev.run_for(300 * kMs);
  EXPECT_EQ(notifications(), std::vector<std::string>{"hi"});
  EXPECT_TRUE(contains(printed(dev), q("send 0\n")));
}

// The plain peer-manager handler asks a bonded central that comes back to encrypt the link.
TEST(FrameSecurity, BondedCentralIsEncryptedAgainOnItsNextLink) {
  sim::Device dev("frametest_a");
  bond_and_disconnect(dev);
  sim::central().connect();
  ASSERT_TRUE(dev.run_until([] { return sim::central().connected(); }, 2 * kSec));
  EXPECT_TRUE(dev.run_until([] { return sim::central().encrypted(); }, 2 * kSec));
  EXPECT_FALSE(dev.halted());
}

// The plain handler keeps the bond storage usable: once it is full, bonding one more central
// makes room by cleaning the flash, and the newest bond is kept.
TEST(FrameSecurity, PlainHandlerMakesRoomForNewBondsOnceTheStorageIsFull) {
  sim::Device dev("frametest_a");
  dev.run_for(500 * kMs);
  for (int i = 0; i < 80; ++i) {
    sim::central().new_identity();
    sim::central().connect();
    pair_with_passkey(dev);
    ASSERT_TRUE(sim::central().paired()) << "pairing " << i;
    sim::central().disconnect();
    dev.run_for(300 * kMs);
  }
  std::vector<sim::StoredBond> bonds = sim::bonds_in_flash();
  EXPECT_LT(bonds.size(), 80u);
  ble_gap_addr_t last = sim::central().address();
  EXPECT_TRUE(std::any_of(bonds.begin(), bonds.end(),
                          [&](const sim::StoredBond& b) { return std::equal(last.addr, last.addr + 6, b.addr.addr); }));
  EXPECT_FALSE(dev.halted());
}

TEST(FrameSecurity, BondedCentralPairingAgainIsRefused) {
  sim::Device dev("frametest_a");
  bond_and_disconnect(dev);

  sim::central().forget();
  connect(dev);
  pair_with_passkey(dev);
  EXPECT_EQ(sim::central().sec_failure(), 0x85);
}
