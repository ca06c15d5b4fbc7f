// Boots one image in the simulator and runs a scenario (a file, or standard input), writing the
// trace to standard output.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "sim/device.h"
#include "sim/gpio.h"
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
    "  --no-fast-forward run every pass of an idle loop (the trace is the same, only slower)\n"
    "exit status: 0 done, 2 bad usage or scenario line (a file is checked whole before\n"
    "  anything runs, a pipe or terminal line by line as it is read),\n"
    "  3 the firmware halted (said on standard error too), 70 spin guard (no platform call\n"
    "  for 20 s of host time), 128+N stopped by signal N (output files written out)\n"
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
    "  i2c absent|present|nack|stuck|free|stretch DURATION\n"
    "  connect [interval=MS] [mtu=N] [latency=N] [timeout=MS] [queue=N]\n"
    "  notify on|off                 the central writes the NUS TX CCCD\n"
    "  write TEXT|BYTES              Write Request to NUS RX (long write when needed)\n"
    "  write-cmd TEXT|BYTES          Write Command to NUS RX\n"
    "  mtu N | phy | params interval=MS [latency=N] [timeout=MS]\n"
    "  refuse-params | accept-params | ignore-params   how the central answers the device's\n"
    "                                parameter requests\n"
    "  privacy on|off                a new resolvable private address per connection, or not\n"
    "  pair [io=none|display|display-yesno|keyboard|keyboard-display] [mitm] [bond] [lesc]\n"
    "       [passkey=wrong|never]\n"
    "  encrypt | forget | new-central | disconnect | vanish\n"
    "  gatt-timeout client|server    scan [active]\n"
    "\n"
    "trace: SECONDS CHANNEL PAYLOAD; channels sys uart rtt pin buzzer adv ble notify sec i2c\n";

void help(const std::string& name) { std::printf(kHelp, name.c_str()); }

int usage(const std::string& name) {
  std::fprintf(stderr,
               "usage: %s [--vcd FILE] [--pcap FILE] [--seed N] [--quiet CHANNELS] [--realtime] [--no-fast-forward] [SCENARIO]\n"
               "  (%s --help for the scenario language and the trace)\n",
               name.c_str(), name.c_str());
  return 2;
}

// Errors name where they come from: the program, or the scenario file and line.
void fail(const std::string& where, const std::string& what) {
  std::string line = where + ": " + sim::shown(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Ctrl-C, `timeout` or a hang-up end the run as their default action would, but not before what
// the output files hold in their buffers is written: the capture and the waveform keep what they
// had of the run (their last record may be cut short), as the trace, written a line at a time,
// does. The signals are taken by a thread of their own, so that no handler runs inside the
// simulation's stdio calls.
void stop_on_signals_keeping_the_files() {
  static sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  // Blocked here, before the CPU's thread exists, so that every thread inherits the mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([] {
    // Between signals the same thread hands the files' buffers to the system four times a
    // second, so that a run killed without a chance to flush (SIGKILL) still leaves the capture
    // and the waveform as they were a quarter of a second of wall time earlier.
    const timespec quarter{0, 250 * 1000 * 1000};
    for (;;) {
      int sig = sigtimedwait(&set, nullptr, &quarter);
      sim::pcap_sync();
      std::fflush(nullptr);
      if (sig > 0) _exit(128 + sig);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // The trace goes out a line at a time even into a pipe or a file, so that a run that is killed
  // keeps what it had done and a paced run can be watched while it runs.
  std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
  std::string name = image_name(argv[0]);
  std::string vcd, pcap, file;
  bool have_file = false;
  std::set<std::string> quiet;
  uint64_t seed = 1;
  bool realtime = false;
  bool fast_forward = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* opt) -> std::string {
      // An option's value never starts with '-': `--seed --quiet` lacks the seed.
      if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != 0)) {
        fail(name, std::string(opt) + " needs a value");
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--vcd") {
      vcd = value("--vcd");
    } else if (a == "--pcap") {
      pcap = value("--pcap");
    } else if (a == "--seed") {
      std::string v = value("--seed");
      try {
        seed = sim::parse_u64(v);
      } catch (const sim::ParseError& e) {
        fail(name, "--seed: " + e.reason);
        return 2;
      }
    } else if (a == "--quiet") {
      std::string list = value("--quiet");
      size_t pos = 0;
      for (;;) {
        size_t comma = list.find(',', pos);
        std::string ch = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!sim::trace_channels().count(ch)) {
          std::string known;
          for (const auto& c : sim::trace_channels()) known += (known.empty() ? "" : " ") + c;
          fail(name, "--quiet: no trace channel '" + ch + "' (channels: " + known + ")");
          return 2;
        }
        quiet.insert(ch);
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if (a == "--realtime") {
      realtime = true;
    } else if (a == "--no-fast-forward") {
      fast_forward = false;
    } else if (a == "-h" || a == "--help") {
      help(name);
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      fail(name, "unknown option " + a);
      return usage(name);
    } else if (!have_file) {
      file = a;
      have_file = true;
    } else {
      return usage(name);
    }
  }
  bool from_stdin = !have_file || file == "-";
  std::string where = from_stdin ? "<stdin>" : file;

  // A file is checked whole before anything runs, also one redirected to standard input. Any
  // other standard input (a pipe, a terminal) is read and checked a line at a time, so that the
  // image can be driven line by line; a bad line there ends the run at once.
  struct stat st;
  if (from_stdin) {
    if (fstat(0, &st) != 0) st.st_mode = 0;
  } else if (stat(file.c_str(), &st) != 0) {
    fail(name, "cannot read " + file + ": " + std::strerror(errno));
    return 2;
  }
  if (S_ISDIR(st.st_mode)) {
    fail(name, where + " is a directory, not a scenario");
    return 2;
  }
  bool line_by_line = from_stdin && !S_ISREG(st.st_mode);
  // An output is opened for writing from its start: one that names the scenario (or the other
  // output) would wipe it.
  auto same_file = [](const std::string& a, const struct stat& b) {
    struct stat sa;
    return !a.empty() && stat(a.c_str(), &sa) == 0 && sa.st_dev == b.st_dev && sa.st_ino == b.st_ino;
  };
  struct stat vcd_st;
  bool vcd_exists = !vcd.empty() && stat(vcd.c_str(), &vcd_st) == 0;
  if ((S_ISREG(st.st_mode) && (same_file(vcd, st) || same_file(pcap, st))) || (vcd_exists && same_file(pcap, vcd_st)) ||
      (!vcd.empty() && vcd == pcap)) {
    fail(name, "an output file is the scenario or the other output; nothing is overwritten");
    return 2;
  }
  std::vector<sim::ScenarioStep> steps;
  sim::ScenarioReader reader;
  if (!line_by_line) {
    std::ifstream named;
    if (!from_stdin) named.open(file, std::ios::binary);
    std::istream& in = from_stdin ? std::cin : named;
    std::string line;
    int n = 0;
    try {
      while (std::getline(in, line)) {
        if (auto s = reader.line(line, ++n)) steps.push_back(std::move(*s));
      }
    } catch (const sim::ScenarioError& e) {
      fail(where + ":" + std::to_string(e.line), e.reason);
      return 2;
    }
    if (in.bad() || (!in.eof() && in.fail())) {
      fail(name, "cannot read " + where);
      return 2;
    }
  }

  if (access(sim::Device::image_path(name).c_str(), R_OK) != 0) {
    fail(name, "firmware image " + sim::Device::image_path(name) + " not found");
    return 2;
  }
  sim::DeviceOptions opt;
  opt.seed = seed;
  opt.realtime = realtime;
  opt.fast_forward = fast_forward;
  // Every event is written as it happens (the trace, the VCD, the capture); nothing of the run
  // is kept.
  opt.keep_history = false;
  stop_on_signals_keeping_the_files();
  sim::Device dev(name, opt);
  sim::trace().on_line([&quiet](const sim::TraceLine& l) {
    if (quiet.count(l.channel)) return;
    std::string s = sim::format_line(l);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stdout);
  });
  // The outputs are opened before anything runs, so that a path that cannot be written stops the
  // program at once instead of after the run.
  if (!pcap.empty() && !sim::pcap_open(pcap)) {
    fail(name, "cannot write the capture " + pcap + ": " + std::strerror(errno));
    return 2;
  }
  if (!vcd.empty() && !sim::vcd_open(vcd)) {
    fail(name, "cannot write the waveform " + vcd + ": " + std::strerror(errno));
    return 2;
  }

  int status = 0;
  if (line_by_line) {
    std::string line;
    int n = 0;
    try {
      while (std::getline(std::cin, line)) {
        if (auto s = reader.line(line, ++n)) s->action(dev);
      }
    } catch (const sim::ScenarioError& e) {
      fail(where + ":" + std::to_string(e.line), e.reason);
      status = 2;
    }
  } else {
    for (auto& step : steps) step.action(dev);
  }
  if (status == 0) dev.run_for(sim::kSec);
  sim::uart_world_flush();
  std::fflush(stdout);
  sim::pcap_close();
  if (!vcd.empty() && !sim::vcd_close()) {
    fail(name, "cannot write " + vcd);
    status = 2;
  }
  sim::trace().clear_listeners();
  if (dev.halted()) {
    // The trace has the halt too; a script that runs an image learns it from the status.
    const sim::HaltInfo& h = dev.halt_info();
    fail(name, "the firmware halted at " + sim::format_time(h.time) + " s: code=" + std::to_string(h.code) +
                   " line=" + std::to_string(h.line) + " file=" + h.file);
    if (status == 0) status = 3;
  }
  return status;
}
