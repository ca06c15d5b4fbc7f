// The capture of a run decodes in Wireshark's tshark without warnings, and each data channel
// packet carries its direction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/central.h"
#include "sim/device.h"
#include "sim/pcap.h"

using namespace sim;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(BlePcap, CaptureOfALinkDecodesCleanly) {
  if (run("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
  char path[] = "/tmp/ble_capture_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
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
  std::string text = run(std::string("tshark -r ") + path + " -V 2>&1");
  std::string summary = run(std::string("tshark -r ") + path + " 2>&1");
  // One line per data channel packet: PDU type (2 central to peripheral, 3 peripheral to
  // central), RF channel, summary.
  std::string data = run(std::string("tshark -r ") + path +
                         " -Y btle.data_header -T fields -e btle_rf.pdu_type -e btle_rf.channel"
                         " -e _ws.col.Info 2>/dev/null");
  unlink(path);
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
