// The capture of a run decodes in Wireshark's tshark without warnings, and each data channel
// packet carries its direction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/central.h"
#include "sim/device.h"
#include "sim/pcap.h"
#include "shell.h"

using namespace sim;

namespace {

TEST(BlePcap, CaptureOfALinkDecodesCleanly) {
  if (!have_tshark()) GTEST_SKIP() << "tshark is not installed";
  std::string path = temp_file("ble_capture");
  ASSERT_FALSE(path.empty());
  {
    Device dev("ble_image");
    ASSERT_TRUE(pcap_open(path));
    dev.run_for(200 * kMs);
    scanner().scan(true);
    central().connect();
    dev.run_for(500 * kMs);
    central().notify(true);
    dev.run_for(100 * kMs);
    central().write("len 244");
    dev.run_for(200 * kMs);
    central().write(std::string(300, 'q'));
    dev.run_for(300 * kMs);
    central().mtu(100);
    central().phy();
    dev.run_for(300 * kMs);
    central().disconnect();
    dev.run_for(200 * kMs);
    pcap_close();
  }
  std::string text = shell_output(std::string("tshark -r ") + path + " -V 2>&1");
  std::string summary = shell_output(std::string("tshark -r ") + path + " 2>&1");
  // One line per data channel packet: PDU type (2 central to peripheral, 3 peripheral to
  // central), RF channel, summary.
  std::string data = shell_output(std::string("tshark -r ") + path +
                         " -Y btle.data_header -T fields -e btle_rf.pdu_type -e btle_rf.channel"
                         " -e _ws.col.Info 2>/dev/null");
  // The packets of a connection event are spread over its airtime; the capture stays in order.
  std::string deltas = shell_output(std::string("tshark -r ") + path + " -T fields -e frame.time_delta 2>/dev/null");
  unlink(path.c_str());
  EXPECT_EQ(deltas.find('-'), std::string::npos) << summary;
  int writes = 0, notifications = 0;
  std::istringstream lines(data);
  for (std::string line; std::getline(lines, line);) {
    std::string dir = line.substr(0, line.find('\t'));
    EXPECT_TRUE(dir == "2" || dir == "3") << line;
    int channel = std::stoi(line.substr(line.find('\t') + 1));
    EXPECT_TRUE(channel != 0 && channel != 12 && channel != 39) << line;  // not an advertising channel
    if (line.find("Write Request") != std::string::npos) {
      EXPECT_EQ(dir, "2") << line;
      ++writes;
    }
    if (line.find("Handle Value Notification") != std::string::npos) {
      EXPECT_EQ(dir, "3") << line;
      ++notifications;
    }
  }
  EXPECT_GT(writes, 0) << data;
  EXPECT_GT(notifications, 0) << data;
  EXPECT_EQ(text.find("Expert Info (Note"), std::string::npos) << summary;
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << summary;
  EXPECT_EQ(text.find("Expert Info (Warning"), std::string::npos) << summary;
  EXPECT_EQ(text.find("Expert Info (Error"), std::string::npos) << summary;
  EXPECT_EQ(text.find("CRC: Incorrect"), std::string::npos) << summary;
  for (const char* what : {"ADV_IND", "SCAN_RSP", "CONNECT_IND", "Exchange MTU Request", "Write Request",
                           "Handle Value Notification", "Prepare Write Request", "LL_PHY_REQ"}) {
    EXPECT_NE(summary.find(what), std::string::npos) << what << "\n" << summary;
  }
}

}  // namespace

namespace {

std::string capture_of_advertising(uint64_t seed) {
  std::string path = temp_file("ble_adv");
  if (path.empty()) return {};
  {
    DeviceOptions o;
    o.seed = seed;
    Device dev("ble_image", o);
    pcap_open(path);
    dev.run_for(3 * kSec);
    pcap_close();
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  unlink(path.c_str());
  return bytes.str();
}

// Times in microseconds of the advertising PDUs of a capture (libpcap records: 16-byte header
// with seconds and microseconds; the radio header's 10 bytes, then the access address).
std::vector<int64_t> adv_times_us(const std::string& cap) {
  std::vector<int64_t> out;
  auto u32 = [&cap](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(cap[at + static_cast<size_t>(i)]);
    return v;
  };
  for (size_t at = 24; at + 16 <= cap.size();) {
    uint32_t len = u32(at + 8);
    if (at + 16 + len > cap.size()) break;
    if (len >= 16 && u32(at + 16 + 10) == 0x8E89BED6u && (cap[at + 16 + 14] & 0x0F) == 0x00) {
      out.push_back(static_cast<int64_t>(u32(at)) * 1000000 + u32(at + 4));
    }
    at += 16 + len;
  }
  return out;
}

}  // namespace

TEST(BleAdvertising, EveryEventComesAfterTheIntervalAndARandomDelayOfUpToTenMilliseconds) {
  std::string first = capture_of_advertising(1);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(capture_of_advertising(1), first);
  EXPECT_NE(capture_of_advertising(2), first);
  std::vector<int64_t> t = adv_times_us(first);
  ASSERT_GE(t.size(), 50u);
  int64_t shortest = INT64_MAX;
  int64_t longest = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    shortest = std::min(shortest, t[i] - t[i - 1]);
    longest = std::max(longest, t[i] - t[i - 1]);
  }
  // 40 ms plus 0 to 10 ms, and over some 60 events the delays spread across that range.
  EXPECT_GE(shortest, 40000);
  EXPECT_LE(longest, 50000);
  EXPECT_LT(shortest, 41000);
  EXPECT_GT(longest, 49000);
}

// The advertiser's first event comes a random 3 to 13 ms after the start, from the seeded
// stream: a central waiting to connect meets it there.
TEST(BleAdvertising, FirstEventComesThreeToThirteenMillisecondsAfterTheStart) {
  vtime_t shortest = kForever;
  vtime_t longest = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    DeviceOptions o;
    o.seed = seed;
    Device dev("ble_image", o);
    central().connect();
    ASSERT_TRUE(dev.run_until([] { return central().connected(); }, 100 * kMs));
    vtime_t start = kForever;
    vtime_t connected = kForever;
    for (const TraceLine& l : dev.trace()) {
      if (l.channel == "adv" && l.payload.rfind("start ", 0) == 0) start = l.time;
      if (l.channel == "ble" && l.payload.rfind("connected ", 0) == 0) connected = l.time;
    }
    ASSERT_NE(start, kForever);
    ASSERT_NE(connected, kForever);
    vtime_t wait = connected - start;
    EXPECT_GE(wait, 3 * kMs) << "seed " << seed;
    EXPECT_LE(wait, 13 * kMs) << "seed " << seed;
    shortest = std::min(shortest, wait);
    longest = std::max(longest, wait);
  }
  // Over 40 starts the delays spread across the range.
  EXPECT_LT(shortest, 5 * kMs);
  EXPECT_GT(longest, 11 * kMs);
}
