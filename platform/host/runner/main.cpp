// Boots one image in the simulator and runs a scenario (a file, or standard input), writing the
// trace to standard output.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "sim/device.h"
#include "sim/pcap.h"
#include "sim/scenario.h"
#include "sim/uart_world.h"
#include "sim/vcd.h"

namespace {

std::string image_name(const char* argv0) {
  std::string s(argv0);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

const char kHelp[] =
    "Boots the %s image in the simulator, runs the scenario (a file, or standard input without\n"
    "one or with -) and writes the trace to standard output. docs/running.md has the details.\n"
    "\n"
    "options:\n"
    "  --vcd FILE        every pin as a waveform (VCD)\n"
    "  --pcap FILE       the air traffic as a capture (libpcap, for Wireshark)\n"
    "  --seed N          seed of everything random (default 1)\n"
    "  --quiet CHANNELS  comma-separated trace channels left out\n"
    "  --realtime        pace virtual time to the wall clock\n"
    "exit status: 0 done, 2 bad usage or scenario line (refused before anything runs),\n"
    "  70 spin guard (the firmware made no platform call for 20 s of host time)\n"
    "\n"
    "scenario: one action a line, # starts a comment; only run and press let time pass.\n"
    "  DURATION 250us 20ms 1.5s 2min   MS a number of ms or a duration   TEXT \"..\" with\n"
    "  \\n \\r \\t \\0 \\\\ \\\" \\xNN   BYTES hex 31 00 32\n"
    "  run DURATION                  let time pass\n"
    "  push | release | press DURATION   the button on P0.13\n"
    "  input PIN 0|1|open            drive an input pin (0 to 31)\n"
    "  battery VOLTS [noise=MV]      the battery input, 0 to 5 V\n"
    "  uart TEXT                     bytes on the UART RX line, 115200 baud\n"
    "  accel X Y Z                   accelerometer counts, -32768 to 32767\n"
    "  i2c absent|present|stretch DURATION\n"
    "  connect [interval=MS] [mtu=N] [latency=N] [timeout=MS]\n"
    "  notify on|off                 the central writes the NUS TX CCCD\n"
    "  write TEXT|BYTES              Write Request to NUS RX (long write when needed)\n"
    "  write-cmd TEXT|BYTES          Write Command to NUS RX\n"
    "  mtu N | phy | params interval=MS [latency=N] [timeout=MS]\n"
    "  refuse-params | accept-params how the central answers parameter requests\n"
    "  pair [io=none|display|display-yesno|keyboard|keyboard-display] [mitm] [bond] [lesc]\n"
    "       [passkey=wrong|never]\n"
    "  encrypt | forget | new-central | disconnect | vanish\n"
    "  gatt-timeout client|server    scan [active]\n"
    "\n"
    "trace: SECONDS CHANNEL PAYLOAD; channels sys uart rtt pin buzzer adv ble notify sec i2c\n";

void help(const std::string& name) { std::printf(kHelp, name.c_str()); }

int usage(const std::string& name) {
  std::fprintf(stderr,
               "usage: %s [--vcd FILE] [--pcap FILE] [--seed N] [--quiet CHANNELS] [--realtime] [SCENARIO]\n"
               "  (%s --help for the scenario language and the trace)\n",
               name.c_str(), name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = image_name(argv[0]);
  std::string vcd, pcap, file;
  std::set<std::string> quiet;
  uint64_t seed = 1;
  bool realtime = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* opt) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", name.c_str(), opt);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--vcd") {
      vcd = value("--vcd");
    } else if (a == "--pcap") {
      pcap = value("--pcap");
    } else if (a == "--seed") {
      seed = std::strtoull(value("--seed").c_str(), nullptr, 0);
    } else if (a == "--quiet") {
      std::stringstream ss(value("--quiet"));
      std::string ch;
      while (std::getline(ss, ch, ',')) quiet.insert(ch);
    } else if (a == "--realtime") {
      realtime = true;
    } else if (a == "-h" || a == "--help") {
      help(name);
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "%s: unknown option %s\n", name.c_str(), a.c_str());
      return usage(name);
    } else if (file.empty()) {
      file = a;
    } else {
      return usage(name);
    }
  }

  std::string text;
  if (file.empty() || file == "-") {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
  } else {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", name.c_str(), file.c_str());
      return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }

  std::vector<sim::ScenarioStep> steps;
  try {
    steps = sim::parse_scenario(text);
  } catch (const sim::ScenarioError& e) {
    std::fprintf(stderr, "%s:%d: %s\n", file.empty() ? "<stdin>" : file.c_str(), e.line, e.reason.c_str());
    return 2;
  }

  if (access(sim::Device::image_path(name).c_str(), R_OK) != 0) {
    std::fprintf(stderr, "%s: firmware image %s not found\n", name.c_str(), sim::Device::image_path(name).c_str());
    return 2;
  }

  sim::DeviceOptions opt;
  opt.seed = seed;
  opt.realtime = realtime;
  sim::Device dev(name, opt);
  sim::trace().on_line([&quiet](const sim::TraceLine& l) {
    if (quiet.count(l.channel)) return;
    std::string s = sim::format_line(l);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
  });
  if (!pcap.empty() && !sim::pcap_open(pcap)) {
    std::fprintf(stderr, "%s: cannot write the capture %s\n", name.c_str(), pcap.c_str());
    return 2;
  }

  for (auto& step : steps) step.action(dev);
  dev.run_for(sim::kSec);
  sim::uart_world_flush();
  std::fflush(stdout);
  sim::pcap_close();
  if (!vcd.empty() && !sim::write_vcd(vcd)) {
    std::fprintf(stderr, "%s: cannot write %s\n", name.c_str(), vcd.c_str());
    return 2;
  }
  sim::trace().clear_listeners();
  return 0;
}
