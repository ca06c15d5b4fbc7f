// The VCD of a corvane run: every pin's level from time 0, the UART frames and the TWI
// transfers drawn so that they read back as the bytes that moved, and a file that grows while
// the run goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/i2c.h"
#include "sim/mpu6050.h"
#include "sim/uart_world.h"
#include "sim/vcd.h"

namespace {

using sim::kMs;

// A VCD as this writer lays it out: one signal per pin, changes in 100 ns ticks.
struct Vcd {
  std::map<std::string, char> initial;                                       // by signal name
  std::map<std::string, std::vector<std::pair<unsigned long long, char>>> changes;
  unsigned long long end = 0;

  static Vcd read(const std::string& path) {
    Vcd v;
    std::ifstream in(path);
    std::map<std::string, std::string> name;  // by identifier
    std::string line;
    unsigned long long t = 0;
    bool dump = false;
    while (std::getline(in, line)) {
      if (line.rfind("$var wire 1 ", 0) == 0) {
        std::istringstream ss(line.substr(12));
        std::string id, n;
        ss >> id >> n;
        name[id] = n;
      } else if (line == "$dumpvars") {
        dump = true;
      } else if (line == "$end") {
        dump = false;
      } else if (!line.empty() && line[0] == '#') {
        t = std::stoull(line.substr(1));
        v.end = t;
      } else if (line.size() >= 2 && name.count(line.substr(1))) {
        const std::string& n = name[line.substr(1)];
        if (dump) {
          v.initial[n] = line[0];
        } else {
          v.changes[n].emplace_back(t, line[0]);
        }
      }
    }
    return v;
  }

  char at(const std::string& pin, unsigned long long t) const {
    char l = initial.at(pin);
    auto it = changes.find(pin);
    if (it == changes.end()) return l;
    for (const auto& c : it->second) {
      if (c.first > t) break;
      l = c.second;
    }
    return l;
  }

  // 8N1 frames at 115200 baud: each falling edge of an idle line starts one; a bad stop bit
  // is marked '?'.
  std::string uart(const std::string& pin) const {
    const double bit = 1e7 / 115200;  // ticks
    std::string out;
    auto it = changes.find(pin);
    if (it == changes.end()) return out;
    unsigned long long busy_until = 0;
    for (const auto& c : it->second) {
      if (c.second != '0' || c.first < busy_until) continue;
      unsigned long long start = c.first;
      uint8_t b = 0;
      for (int k = 0; k < 8; ++k) {
        if (at(pin, start + static_cast<unsigned long long>((k + 1.5) * bit)) == '1') b |= 1 << k;
      }
      bool stop = at(pin, start + static_cast<unsigned long long>(9.5 * bit)) == '1';
      out += stop ? static_cast<char>(b) : '?';
      busy_until = start + static_cast<unsigned long long>(9.5 * bit);
    }
    return out;
  }

  // I2C as a bus analyser reads it: START and STOP from SDA moving while SCL is high, a bit on
  // each rising edge of SCL. One line per transfer in the form of the trace's i2c channel, an
  // unexpected ACK or NACK after a data byte marked.
  std::vector<std::string> i2c(const std::string& scl, const std::string& sda) const {
    std::vector<std::pair<unsigned long long, int>> edges;  // 0: SCL, 1: SDA
    for (const auto& c : changes.at(scl)) edges.emplace_back(c.first, 0);
    for (const auto& c : changes.at(sda)) edges.emplace_back(c.first, 1);
    std::stable_sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    std::vector<int> bits;
    auto finish = [&]() {
      if (bits.size() < 9) return;
      char buf[16];
      int addr = 0;
      for (int i = 0; i < 7; ++i) addr = addr << 1 | bits[i];
      bool read = bits[7];
      std::snprintf(buf, sizeof buf, "0x%02x", addr);
      std::string s = std::string(read ? "read" : "write") + " addr=" + buf;
      if (bits[8]) {
        out.push_back(s + " nack");
        return;
      }
      for (size_t k = 9; k + 9 <= bits.size(); k += 9) {
        int b = 0;
        for (size_t i = 0; i < 8; ++i) b = b << 1 | bits[k + i];
        std::snprintf(buf, sizeof buf, " %02x", b);
        s += buf;
        // The device acknowledges each byte written; the master each byte read but the last.
        bool last = k + 18 > bits.size();
        if (bits[k + 8] != (read && last ? 1 : 0)) s += "(ack?)";
      }
      out.push_back(s);
    };
    char l_scl = initial.at(scl), l_sda = initial.at(sda);
    bool in_transfer = false;
    for (const auto& e : edges) {
      char now_scl = at(scl, e.first), now_sda = at(sda, e.first);
      if (e.second == 1 && now_scl == '1' && l_scl == '1' && now_sda != l_sda) {
        // START or repeated START (SDA falls), STOP (SDA rises).
        if (in_transfer) finish();
        bits.clear();
        in_transfer = now_sda == '0';
      } else if (e.second == 0 && l_scl == '0' && now_scl == '1' && in_transfer) {
        bits.push_back(now_sda == '1');
      }
      l_scl = now_scl;
      l_sda = now_sda;
    }
    return out;
  }
};

class VcdOfCorvane : public ::testing::Test {
 protected:
  void SetUp() override { path = ::testing::TempDir() + "corvane_" + std::to_string(getpid()) + ".vcd"; }
  void TearDown() override { std::remove(path.c_str()); }
  long size() const {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }
  std::string path;
};

TEST_F(VcdOfCorvane, EveryPinStartsAtItsLevelAndTheBusesReadBackAsTheBytesThatMoved) {
  std::vector<std::string> transfers;
  {
    sim::Device dev{"corvane"};
    dev.input(12, sim::Drive::Low);  // the charging input, driven before power-on
    sim::Mpu6050::get().set_accel(0x1234, -2, 0x4000);
    ASSERT_TRUE(sim::vcd_open(path));
    dev.run_for(300 * kMs);
    sim::uart_world_send("ab\r\n");
    dev.run_for(1500 * kMs);
    for (const auto& t : sim::i2c().log()) transfers.push_back(sim::format_transfer(t));
    ASSERT_TRUE(sim::vcd_close());
    Vcd v = Vcd::read(path);

    // The cable holds TX and RX high, the bus's resistors SCL and SDA; the world drives the
    // charging input low; a pin nothing drives or pulls floats.
    EXPECT_EQ(v.initial.at("P0_06"), '1');
    EXPECT_EQ(v.initial.at("P0_08"), '1');
    EXPECT_EQ(v.initial.at("P0_26"), '1');
    EXPECT_EQ(v.initial.at("P0_27"), '1');
    EXPECT_EQ(v.initial.at("P0_12"), '0');
    EXPECT_EQ(v.initial.at("P0_02"), 'z');
    EXPECT_EQ(v.initial.size(), 32u);

    EXPECT_EQ(v.uart("P0_06"), dev.uart_text());
    EXPECT_EQ(v.uart("P0_08"), "ab\r\n");
    ASSERT_FALSE(transfers.empty());
    EXPECT_EQ(v.i2c("P0_27", "P0_26"), transfers);
    EXPECT_EQ(v.end, static_cast<unsigned long long>(dev.now() * 10 / sim::kUs));
  }
}

TEST_F(VcdOfCorvane, TheBusIsLetGoWhenTheCpuStopsInTheMiddleOfATransfer) {
  // A stretching sensor outlasts the driver's bounded wait at set-up, and the unit halts while
  // the sensor holds the clock low.
  sim::Device dev{"corvane"};
  sim::Mpu6050::get().set_stretch(10 * kMs);
  ASSERT_TRUE(sim::vcd_open(path));
  dev.run_for(100 * kMs);
  ASSERT_EQ(dev.cpu_state(), sim::CpuState::Halted);
  ASSERT_TRUE(sim::vcd_close());
  Vcd v = Vcd::read(path);
  unsigned long long halt = dev.halt_info().time * 10 / sim::kUs;
  for (const char* pin : {"P0_27", "P0_26"}) {
    const auto& c = v.changes.at(pin);
    ASSERT_FALSE(c.empty()) << pin;
    EXPECT_LE(c.front().first, halt) << pin;
    EXPECT_LE(c.back().first, halt + 1) << pin;  // nothing drawn after the stop
    EXPECT_EQ(c.back().second, '1') << pin;      // the pull-up has the line again
  }
}

TEST_F(VcdOfCorvane, TheFileGrowsWhileTheRunGoesOn) {
  sim::Device dev{"corvane"};
  ASSERT_TRUE(sim::vcd_open(path));
  dev.run_for(2000 * kMs);
  long early = size();
  dev.run_for(20000 * kMs);
  // Written out as it goes (up to the stdio buffer), not kept for the end.
  EXPECT_GT(size(), early);
  EXPECT_GT(size(), 4096);
  ASSERT_TRUE(sim::vcd_close());
}

TEST(Vcd, AFileThatCannotBeWrittenIsRefusedAtOnce) {
  sim::Device dev{"corvane"};
  EXPECT_FALSE(sim::vcd_open("/nonexistent-dir/pins.vcd"));
  EXPECT_FALSE(sim::vcd_is_open());
}

}  // namespace
