// The BLE link in simulation, driven through the frame with a product that records what its
// handlers see (ble_image), and through the stack alone with the NUS (ble_bare).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>

#include "fw_probe.h"
#include "sim/central.h"
#include "sim/device.h"
#include "sim/sdh.h"
#include "sim/softdevice.h"

using namespace sim;

namespace {

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

size_t index_of(const std::vector<std::string>& v, const std::string& w, size_t from = 0) {
  auto it = std::find(v.begin() + static_cast<long>(from), v.end(), w);
  return it == v.end() ? std::string::npos : static_cast<size_t>(it - v.begin());
}

class Ble : public ::testing::Test {
 protected:
  Device dev{"ble_image"};

  void SetUp() override { dev.run_for(50 * kMs); }

  void connect(const ConnectOptions& o = {}) {
    central().connect(o);
    ASSERT_TRUE(dev.run_until([] { return central().connected(); }, 1 * kSec));
    dev.run_for(300 * kMs);
  }

  void command(const std::string& text) {
    central().write(text);
    dev.run_for(200 * kMs);
  }

  std::vector<std::string> order() { return words(fwprobe::text("g_order")); }

  // Times of the trace lines of a channel whose payload starts with `prefix`.
  std::vector<vtime_t> times(const std::string& channel, const std::string& prefix) {
    std::vector<vtime_t> out;
    for (const TraceLine& l : dev.trace()) {
      if (l.channel == channel && l.payload.compare(0, prefix.size(), prefix) == 0) out.push_back(l.time);
    }
    return out;
  }

  bool traced(const std::string& channel, const std::string& payload) {
    auto p = dev.trace_payloads(channel);
    return std::find(p.begin(), p.end(), payload) != p.end();
  }
};

TEST_F(Ble, DispatchFollowsTheObserverTableWhateverTheDefinitionOrder) {
  std::vector<std::string> expected = {"ble_conn_state", "app0",        "bsp_btn_ble", "nrf_ble_gatt",
                                       "ble_advertising", "ble_conn_params", "peer_manager", "app1",
                                       "ble_nus",         "nrf_ble_qwr",     "app2",         "app3"};
  EXPECT_EQ(sdh::observer_table(), expected);
}

TEST_F(Ble, AdvertisingRestartsBeforeTheApplicationSeesTheDisconnection) {
  connect();
  central().disconnect();
  dev.run_for(200 * kMs);
  auto o = order();
  size_t l0 = index_of(o, "L0:11");
  ASSERT_NE(l0, std::string::npos);
  size_t adv = index_of(o, "adv:3", l0);
  size_t l3 = index_of(o, "L3:11", l0);
  ASSERT_NE(adv, std::string::npos);
  EXPECT_LT(adv, index_of(o, "L1:11", l0));
  EXPECT_LT(adv, l3);
  EXPECT_EQ(dev.trace_payloads("ble").back(), "disconnected reason=0x13 by=central");
  EXPECT_EQ(dev.trace_payloads("adv").back(), "start interval=40ms name=\"BleTest\"");
}

struct MtuCase {
  uint16_t central_mtu;
  uint16_t max_data_len;
  const char* log;
};

void PrintTo(const MtuCase& c, std::ostream* os) {
  *os << "central MTU " << c.central_mtu << ", payload " << c.max_data_len;
}

class BleMtu : public Ble, public ::testing::WithParamInterface<MtuCase> {};

TEST_P(BleMtu, ExchangeAtConnectionSetsThePayloadLength) {
  ConnectOptions o;
  o.mtu = GetParam().central_mtu;
  connect(o);
  dev.run_for(1 * kSec);
  EXPECT_EQ(fwprobe::value<uint16_t>("m_ble_nus_max_data_len"), GetParam().max_data_len);
  EXPECT_TRUE(traced("rtt", std::string("<info> app: Data len is set to ") + GetParam().log));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BleMtu,
                         ::testing::Values(MtuCase{23, 20, "0x14(20)"}, MtuCase{100, 97, "0x61(97)"},
                                           MtuCase{247, 244, "0xF4(244)"}, MtuCase{517, 244, "0xF4(244)"}));

// The device's exchange at connection is the link's one exchange: the central starts none
// after it, as the Core allows a client one per connection.
TEST_F(Ble, CentralStartsNoExchangeAfterTheDevicesOne) {
  ConnectOptions o;
  o.mtu = 23;
  connect(o);
  central().mtu(185);
  dev.run_for(300 * kMs);
  EXPECT_TRUE(traced("ble", "not-done mtu reason=exchanged"));
  EXPECT_EQ(central().att_mtu(), 23);
  EXPECT_EQ(air::att_mtu(), 23);
  EXPECT_EQ(fwprobe::value<uint16_t>("m_ble_nus_max_data_len"), 20);
}

// A faulty central asks anyway: its first request (the other direction of the exchange) goes to
// the application, which answers with the MTU it asked with, and its repeat is answered by the
// stack itself with Request Not Supported. The link keeps the MTU of its first exchange, and a
// notification of the full length still goes out.
TEST_F(Ble, RequestsAfterTheExchangeKeepTheMtu) {
  connect();
  central().notify(true);
  dev.run_for(200 * kMs);
  auto mtu_requests = [this] {
    auto o = order();
    return std::count(o.begin(), o.end(), "L3:55");
  };
  central().mtu_regardless(23);
  dev.run_for(200 * kMs);
  EXPECT_EQ(mtu_requests(), 1);
  central().mtu_regardless(23);
  dev.run_for(200 * kMs);
  EXPECT_EQ(mtu_requests(), 1);
  EXPECT_TRUE(traced("ble", "mtu-refused error=0x06"));
  EXPECT_EQ(air::att_mtu(), 247);
  EXPECT_EQ(fwprobe::value<uint16_t>("m_ble_nus_max_data_len"), 244);
  command("len 244");
  EXPECT_EQ(fwprobe::results(), std::vector<uint32_t>{NRF_SUCCESS});
  EXPECT_FALSE(dev.halted());
}

TEST_F(Ble, NegotiationEndsTheLinkThirtySecondsAfterTheThirdRefusedRequest) {
  central().refuse_params(true);
  ConnectOptions o;
  o.interval_ms = 100;
  connect(o);
  vtime_t connected = times("ble", "connected").back();
  dev.run_for(120 * kSec);
  auto requests = times("ble", "params-requested");
  auto answers = times("ble", "params interval=100ms");
  auto ends = times("ble", "disconnected reason=0x3B");
  ASSERT_EQ(requests.size(), 3u);
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NEAR(static_cast<double>(requests[0] - connected) / kSec, 5.0, 0.2);
  EXPECT_NEAR(static_cast<double>(requests[1] - answers[0]) / kSec, 30.0, 0.2);
  EXPECT_NEAR(static_cast<double>(ends[0] - answers[2]) / kSec, 30.0, 0.2);
}

struct IntervalCase {
  double interval_ms;
  bool requested;
};

void PrintTo(const IntervalCase& c, std::ostream* os) {
  *os << c.interval_ms << " ms, " << (c.requested ? "renegotiated" : "kept");
}

class BleInterval : public Ble, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(BleInterval, OnlyAnIntervalOutsideTheRangeIsRenegotiated) {
  ConnectOptions o;
  o.interval_ms = GetParam().interval_ms;
  connect(o);
  dev.run_for(40 * kSec);
  EXPECT_EQ(!times("ble", "params-requested").empty(), GetParam().requested);
  EXPECT_TRUE(central().connected());
  if (GetParam().requested) {
    // The central took the device's parameters: the negotiation succeeded.
    EXPECT_DOUBLE_EQ(central().interval_ms(), 20.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Intervals, BleInterval,
                         ::testing::Values(IntervalCase{7.5, true}, IntervalCase{20, false}, IntervalCase{30, false},
                                           IntervalCase{75, false}, IntervalCase{100, true}));

TEST_F(Ble, SendResultsFollowTheLinkAndTheCccd) {
  connect();
  command("tick");          // a notification every second from now on
  dev.run_for(1 * kSec);
  central().notify(true);
  dev.run_for(1500 * kMs);
  central().disconnect();
  dev.run_for(2 * kSec);
  auto r = fwprobe::results();
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(r.front(), NRF_ERROR_INVALID_STATE);
  EXPECT_NE(std::find(r.begin(), r.end(), NRF_SUCCESS), r.end());
  EXPECT_EQ(r.back(), NRF_ERROR_NOT_FOUND);
  EXPECT_FALSE(central().notifications().empty());
  EXPECT_EQ(central().notifications()[0].substr(0, 5), "tick ");
}

struct QueueCase {
  int queue;  // the link's notification queue per connection event, 0 for the default
  size_t taken;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << "queue " << c.queue << ", " << c.taken << " taken"; }

class BleQueue : public Ble, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(BleQueue, SenderThatOutrunsTheLinkGetsResources) {
  ConnectOptions o;
  o.queue = GetParam().queue;
  connect(o);
  central().notify(true);
  dev.run_for(200 * kMs);
  command("burst");
  std::vector<uint32_t> expected(GetParam().taken, NRF_SUCCESS);
  expected.resize(10, NRF_ERROR_RESOURCES);
  EXPECT_EQ(fwprobe::results(), expected);
  std::vector<std::string> sent;
  for (size_t i = 0; i < GetParam().taken; ++i) sent.push_back(std::string(1, static_cast<char>('0' + i)));
  EXPECT_EQ(central().notifications(), sent);
  // The queue is free again after the connection event.
  EXPECT_NE(index_of(order(), "nus:txrdy"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Depths, BleQueue,
                         ::testing::Values(QueueCase{0, static_cast<size_t>(sd::kHvnDepthDefault)}, QueueCase{1, 1},
                                           QueueCase{3, 3}));

struct PayloadCase {
  uint16_t mtu;
  const char* cmd;
  uint32_t result;
  size_t received;  // bytes of the notification the central gets, 0 for none
};

void PrintTo(const PayloadCase& c, std::ostream* os) {
  *os << "MTU " << c.mtu << ", \"" << c.cmd << "\": result " << c.result << ", " << c.received << " bytes received";
}

class BlePayload : public Ble, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(BlePayload, LengthLimits) {
  ConnectOptions o;
  o.mtu = GetParam().mtu;
  connect(o);
  central().notify(true);
  dev.run_for(200 * kMs);
  command(GetParam().cmd);
  ASSERT_EQ(fwprobe::results().size(), 1u);
  EXPECT_EQ(fwprobe::results()[0], GetParam().result);
  if (GetParam().received) {
    ASSERT_EQ(central().notifications().size(), 1u);
    EXPECT_EQ(central().notifications()[0].size(), GetParam().received);
  } else {
    EXPECT_TRUE(central().notifications().empty());
  }
}

// A notification longer than the link's ATT MTU - 3 is refused whole (nothing is cut); the NUS
// refuses more than its characteristic's 244 bytes itself.
INSTANTIATE_TEST_SUITE_P(Limits, BlePayload,
                         ::testing::Values(PayloadCase{247, "len 244", NRF_SUCCESS, 244},
                                           PayloadCase{247, "len 245", NRF_ERROR_INVALID_PARAM, 0},
                                           PayloadCase{100, "len 97", NRF_SUCCESS, 97},
                                           PayloadCase{100, "len 98", NRF_ERROR_DATA_SIZE, 0},
                                           PayloadCase{23, "len 20", NRF_SUCCESS, 20},
                                           PayloadCase{23, "len 21", NRF_ERROR_DATA_SIZE, 0}));

struct HvxLengthCase {
  uint16_t mtu;
  uint16_t offset;
  uint16_t length;
  uint32_t result;
  uint16_t written;  // *p_len after the call
};

void PrintTo(const HvxLengthCase& c, std::ostream* os) {
  *os << "MTU " << c.mtu << ", " << c.length << " bytes at " << c.offset << ": result " << c.result << ", *p_len "
      << c.written;
}

class BleHvxLength : public Ble, public ::testing::WithParamInterface<HvxLengthCase> {};

// Straight to the stack (the NUS module refuses more than its 244 bytes itself): a refusal for
// the attribute's maximum or for the link's MTU writes nothing, and *p_len says so.
TEST_P(BleHvxLength, RefusedLengthWritesNothing) {
  ConnectOptions o;
  o.mtu = GetParam().mtu;
  connect(o);
  central().notify(true);
  dev.run_for(200 * kMs);
  std::vector<uint8_t> data(GetParam().length, 'h');
  uint16_t len = GetParam().length;
  ble_gatts_hvx_params_t p{};
  p.handle = static_cast<uint16_t>(central().tx_cccd_handle() - 1);
  p.type = BLE_GATT_HVX_NOTIFICATION;
  p.offset = GetParam().offset;
  p.p_len = &len;
  p.p_data = data.data();
  EXPECT_EQ(sd_ble_gatts_hvx(0, &p), GetParam().result);
  EXPECT_EQ(len, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Limits, BleHvxLength,
                         ::testing::Values(HvxLengthCase{247, 0, 244, NRF_SUCCESS, 244},
                                           HvxLengthCase{247, 0, 245, NRF_ERROR_DATA_SIZE, 0},
                                           HvxLengthCase{247, 200, 45, NRF_ERROR_DATA_SIZE, 0},
                                           HvxLengthCase{100, 0, 98, NRF_ERROR_DATA_SIZE, 0}));

// A bonded central's notifications are on from the first moment of its next link, before the
// MTU exchange has ended: a UART line arriving then goes out in pieces the new link carries,
// not at the length the previous link carried.
TEST_F(Ble, BridgeOnANewLinkSendsAtTheDefaultPayloadUntilTheExchange) {
  connect();
  PairOptions p;
  p.bond = true;
  central().pair(p);
  dev.run_for(2 * kSec);
  central().notify(true);
  dev.run_for(300 * kMs);
  ASSERT_EQ(fwprobe::value<uint16_t>("m_ble_nus_max_data_len"), 244);
  central().disconnect();
  dev.run_for(500 * kMs);
  ConnectOptions o;
  o.mtu = 23;
  central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return central().connected(); }, 1 * kSec));
  std::string line(60, 'u');
  dev.uart_rx(line + "\n");
  dev.run_for(500 * kMs);
  EXPECT_FALSE(dev.halted());
  EXPECT_EQ(central().notifications(), std::vector<std::string>(3, std::string(20, 'u')));
}

// After a GATT time-out every notification fails until the link is gone; the frame ends the
// link, and a line the bridge sends meanwhile is dropped rather than fatal.
TEST_F(Ble, BridgeLineAfterAGattTimeOutIsDropped) {
  connect();
  central().notify(true);
  dev.run_for(200 * kMs);
  central().gatt_timeout(false);
  dev.uart_rx("late\n");
  dev.run_for(500 * kMs);
  EXPECT_FALSE(dev.halted());
  EXPECT_TRUE(central().notifications().empty());
  EXPECT_EQ(dev.trace_payloads("ble").back(), "disconnected reason=0x13 by=device");
}

struct WriteCase {
  uint16_t mtu;
  size_t length;
  bool oversized;  // sent as one Write Request whatever its length
  uint8_t error;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << "MTU " << c.mtu << ", " << c.length << " bytes" << (c.oversized ? " in one request" : "") << ": error 0x"
      << std::hex << static_cast<int>(c.error) << std::dec;
}

class BleWrite : public Ble, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(BleWrite, RefusedWritesNeverReachTheService) {
  ConnectOptions o;
  o.mtu = GetParam().mtu;
  connect(o);
  std::string text(GetParam().length, 'w');
  if (GetParam().oversized) {
    central().write_oversized(text);
  } else {
    central().write(text);
  }
  dev.run_for(500 * kMs);
  EXPECT_EQ(central().writes_refused(), 1);
  EXPECT_EQ(central().last_write_error(), GetParam().error);
  EXPECT_EQ(index_of(order(), "nus:rx:" + std::to_string(GetParam().length)), std::string::npos);
  // The link goes on: the next write arrives.
  command("ok");
  EXPECT_NE(index_of(order(), "nus:rx:2"), std::string::npos);
  EXPECT_EQ(central().writes_done(), 1);
}

// Queued writes get no memory and are refused by the queued-write module (0x80); a write request
// beyond the characteristic's 244 bytes is refused by the stack (0x0D).
INSTANTIATE_TEST_SUITE_P(Writes, BleWrite,
                         ::testing::Values(WriteCase{247, 300, false, 0x80}, WriteCase{23, 30, false, 0x80},
                                           WriteCase{247, 245, true, 0x0D}));

TEST_F(Ble, UserMemoryReplyTheStackCannotTakeIsRepeatedWithTheNextEvent) {
  connect();
  sd::user_mem_busy_replies = 1;
  central().write(std::string(300, 'b'));
  dev.run_for(500 * kMs);
  EXPECT_EQ(central().writes_refused(), 0);  // the long write waits
  central().phy();                           // any event of the link
  dev.run_for(500 * kMs);
  EXPECT_EQ(central().writes_refused(), 1);
  EXPECT_EQ(central().last_write_error(), 0x80);
  EXPECT_FALSE(dev.halted());
}

TEST_F(Ble, ScannerSeesTheNameAndOnlyAnActiveScanTheServiceUuid) {
  auto passive = scanner().scan(false);
  ASSERT_TRUE(passive);
  EXPECT_TRUE(passive->connectable);
  std::vector<uint8_t> adv = {0x02, 0x01, 0x06, 0x08, 0x09, 'B', 'l', 'e', 'T', 'e', 's', 't'};
  EXPECT_EQ(passive->adv_data, adv);
  EXPECT_TRUE(passive->scan_rsp.empty());
  EXPECT_TRUE(passive->uuids128.empty());
  auto active = scanner().scan(true);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->scan_rsp.size(), 18u);
  EXPECT_EQ(active->uuids128, std::vector<std::string>{"6E400001-B5A3-F393-E0A9-E50E24DCCA9E"});
  connect();
  EXPECT_FALSE(scanner().scan(true));
}

TEST_F(Ble, CentralThatVanishesEndsTheLinkAtTheSupervisionTimeout) {
  ConnectOptions o;
  o.timeout_ms = 2000;
  connect(o);
  vtime_t gone = dev.now();
  central().vanish();
  dev.run_for(3 * kSec);
  auto ends = times("ble", "disconnected reason=0x08");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NEAR(static_cast<double>(ends[0] - gone) / kSec, 2.0, 0.05);
  EXPECT_NE(index_of(order(), "L3:11"), std::string::npos);
  EXPECT_EQ(times("adv", "start").size(), 2u);
}

TEST_F(Ble, DeviceResetEndsTheLinkAsTheCentralSeesIt) {
  connect();
  command("reset");
  vtime_t reset = times("sys", "reset").back();
  dev.run_for(5 * kSec);
  auto ends = times("ble", "disconnected reason=0x08");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NEAR(static_cast<double>(ends[0] - reset) / kSec, 4.0, 0.05);
  EXPECT_FALSE(central().connected());
  // The rebooted device advertises; the central connects again.
  connect();
  EXPECT_TRUE(central().connected());
}

TEST_F(Ble, PhyRequestIsAnsweredAndTheUpdateReported) {
  connect();
  central().phy();
  dev.run_for(500 * kMs);
  EXPECT_TRUE(traced("ble", "phy tx=2M rx=2M"));
  EXPECT_NE(index_of(order(), "L3:22"), std::string::npos);
}

class BleGattTimeout : public Ble, public ::testing::WithParamInterface<bool> {};

TEST_P(BleGattTimeout, TimeOutEndsTheLink) {
  connect();
  central().gatt_timeout(GetParam());
  dev.run_for(300 * kMs);
  EXPECT_EQ(dev.trace_payloads("ble").back(), "disconnected reason=0x13 by=device");
}

INSTANTIATE_TEST_SUITE_P(ClientAndServer, BleGattTimeout, ::testing::Bool());

// Without an answer to BLE_GATTS_EVT_SYS_ATTR_MISSING the stack leaves the CCCD write
// unanswered, so the central's transaction times out, and every notification fails; after a
// GATT time-out the stack answers NRF_ERROR_TIMEOUT.
TEST(BleBare, SystemAttributesNobodySetsLeaveTheCccdUnansweredAndNotificationsOff) {
  Device dev("ble_bare");
  dev.run_for(50 * kMs);
  central().connect();
  ASSERT_TRUE(dev.run_until([] { return central().connected(); }, 1 * kSec));
  central().notify(true);
  dev.run_for(29 * kSec);
  auto ble = dev.trace_payloads("ble");
  EXPECT_EQ(std::count(ble.begin(), ble.end(), "att-timeout"), 0);
  dev.run_for(2 * kSec);
  ble = dev.trace_payloads("ble");
  EXPECT_EQ(std::count(ble.begin(), ble.end(), "att-timeout"), 1);
  auto r = fwprobe::results();
  ASSERT_GE(r.size(), 29u);
  EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](uint32_t e) { return e == BLE_ERROR_GATTS_SYS_ATTR_MISSING; }));
  EXPECT_TRUE(central().notifications().empty());
  // Refused for the missing system attributes, the value is in the table all the same.
  std::string last = "t" + std::to_string(r.size());
  EXPECT_EQ(fwprobe::text("g_value"), last);
  auto* written = static_cast<const uint16_t*>(sim::kernel().firmware_symbol("g_written"));
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written[r.size() - 1], last.size());
  // After a GATT time-out nothing is sent and nothing stored.
  central().gatt_timeout(false);
  dev.run_for(2 * kSec);
  r = fwprobe::results();
  EXPECT_EQ(r.back(), static_cast<uint32_t>(NRF_ERROR_TIMEOUT));
  EXPECT_EQ(written[r.size() - 1], 0u);
  EXPECT_EQ(fwprobe::text("g_value"), last);
  EXPECT_FALSE(dev.halted());
}

// The stack's own processing at interrupt levels 0 and 4, at each radio event.

struct StackCpuCase {
  const char* name;
  double interval_ms;  // 0: advertising
};

void PrintTo(const StackCpuCase& c, std::ostream* os) { *os << c.name; }

class BleStackCpu : public ::testing::TestWithParam<StackCpuCase> {};

// The bare image's tick busy-waits 100 ms: the stack's windows at the radio events within the
// wait hold it back, each for the documented time, and lengthen it by as many.
TEST_P(BleStackCpu, BusyWaitLastsLongerByAWindowAtEveryRadioEvent) {
  const StackCpuCase& c = GetParam();
  Device dev("ble_bare");
  dev.run_for(50 * kMs);
  if (c.interval_ms > 0) {
    ConnectOptions o;
    o.interval_ms = c.interval_ms;
    central().connect(o);
    ASSERT_TRUE(dev.run_until([] { return central().connected(); }, 1 * kSec));
  }
  vtime_t from = dev.now();
  dev.run_for(10 * kSec);
  const bool linked = c.interval_ms > 0;
  const vtime_t window = linked ? sd::kLinkEventCpu.total() : sd::kAdvEventCpu.total();
  // Connection events come every interval; advertising events every 40 ms and 0 to 10 ms.
  const vtime_t shortest = linked ? static_cast<vtime_t>(c.interval_ms * kMs) : 40 * kMs;
  const vtime_t longest = linked ? shortest : 50 * kMs;
  std::vector<PinChange> h = dev.pin_history(17);
  int pulses = 0;
  for (size_t i = 0; i + 1 < h.size(); ++i) {
    if (h[i].time < from || h[i].level != 1) continue;
    vtime_t width = h[i + 1].time - h[i].time;
    ASSERT_GE(width, 100 * kMs);
    vtime_t extra = width - 100 * kMs;
    vtime_t windows = (extra + window / 2) / window;
    // Whole windows, and the platform calls' own microseconds.
    EXPECT_LT(extra - windows * window, 10 * kUs) << "pulse " << pulses;
    EXPECT_GE(windows, width / longest) << "pulse " << pulses;
    EXPECT_LE(windows, width / shortest + 1) << "pulse " << pulses;
    EXPECT_GT(windows, 0u);
    pulses++;
  }
  EXPECT_GE(pulses, 9);
}

INSTANTIATE_TEST_SUITE_P(RadioEvents, BleStackCpu,
                         ::testing::Values(StackCpuCase{"Advertising", 0}, StackCpuCase{"Linked7ms5", 7.5},
                                           StackCpuCase{"Linked30ms", 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stack's interrupts are no application event: over 10 s of a 7.5 ms link (some 1300
// connection events, several of them in the main loop's busy wait after each return) the wait
// for an event returns once a tick and for nothing else.
TEST(BleStackCpuWait, StacksInterruptsDoNotEndTheWaitForAnEvent) {
  Device dev("ble_bare");
  dev.run_for(50 * kMs);
  ConnectOptions o;
  o.interval_ms = 7.5;
  central().connect(o);
  ASSERT_TRUE(dev.run_until([] { return central().connected(); }, 1 * kSec));
  dev.run_for(1 * kSec);
  uint32_t wakes = fwprobe::value<uint32_t>("g_wakes");
  uint32_t ticks = fwprobe::value<uint32_t>("g_result_count");
  dev.run_for(10 * kSec);
  EXPECT_EQ(fwprobe::value<uint32_t>("g_result_count") - ticks, 10u);
  EXPECT_EQ(fwprobe::value<uint32_t>("g_wakes") - wakes, 10u);
}

// The application's BLE event comes after the stack's processing at the event that raised it:
// the connection, raised at the advertising event, reaches the sleeping application an
// advertising event's window later.
TEST(BleStackCpuWait, ApplicationEventWaitsForTheStacksProcessingAtItsRadioEvent) {
  Device dev("ble_bare");
  dev.run_for(50 * kMs);
  central().connect();
  ASSERT_TRUE(dev.run_until([] { return central().connected(); }, 1 * kSec));
  dev.run_for(10 * kMs);
  vtime_t connected = kForever;
  for (const TraceLine& l : dev.trace()) {
    if (l.channel == "ble" && l.payload.rfind("connected ", 0) == 0) connected = l.time;
  }
  std::vector<PinChange> h = dev.pin_history(18);
  ASSERT_FALSE(h.empty());
  ASSERT_NE(connected, kForever);
  EXPECT_GE(h.back().time - connected, sd::kAdvEventCpu.total());
  EXPECT_LT(h.back().time - connected, sd::kAdvEventCpu.total() + 10 * kUs);
}

TEST(BleConfig, StackThatNeedsMoreRamStopsTheSetUpWithTheThreeLogLines) {
  Device dev("ble_image_bigram");
  dev.run_for(100 * kMs);
  ASSERT_TRUE(dev.halted());
  EXPECT_EQ(dev.halt_info().code, static_cast<uint32_t>(NRF_ERROR_NO_MEM));
  std::string rtt = dev.rtt_text();
  EXPECT_NE(rtt.find("Insufficient RAM allocated for the SoftDevice."), std::string::npos);
  EXPECT_NE(rtt.find("Change the RAM start location from 0x20002ad8 to 0x20002d58."), std::string::npos);
  EXPECT_NE(rtt.find("Maximum RAM size for application is 0xd2a8."), std::string::npos);
}

TEST(BleConfig, RefusedSettingIsLoggedAndTheSetUpGoesOn) {
  Device dev("ble_image_evlen");
  dev.run_for(100 * kMs);
  EXPECT_FALSE(dev.halted());
  EXPECT_NE(dev.rtt_text().find("<error> nrf_sdh_ble: sd_ble_cfg_set() returned NRF_ERROR_INVALID_PARAM when "
                                "attempting to set BLE_CONN_CFG_GAP."),
            std::string::npos);
  EXPECT_EQ(dev.trace_payloads("adv").size(), 1u);
}

}  // namespace
