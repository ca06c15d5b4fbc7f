// Boots one image in the simulator and runs a scenario (a file, or standard input), writing the
// trace to standard output.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
#include "sim/out_file.h"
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
    "options (a value also as --opt=VALUE; -- ends the options):\n"
    "  --vcd FILE        every pin as a waveform (VCD)\n"
    "  --pcap FILE       the air traffic as a capture (libpcap, for Wireshark)\n"
    "  --seed N          seed of everything random (default 1)\n"
    "  --quiet CHANNELS  comma-separated trace channels left out\n"
    "  --realtime        pace virtual time to the wall clock\n"
    "  --no-fast-forward run every pass of an idle loop (the trace is the same, only slower)\n"
    "exit status: 0 done, 2 bad usage or scenario line (a file is checked whole before\n"
    "  anything runs, a pipe or terminal line by line as it is read),\n"
    "  3 the firmware halted (said on standard error too), 70 spin guard (no platform call\n"
    "  for 20 s of host time), 74 the trace, the waveform or the capture could not be\n"
    "  written (the run ends there), 128+N stopped by signal N (output files written out)\n"
    "\n"
    "scenario: one action a line, # starts a comment; only run and press let time pass.\n"
    "  DURATION 250us 20ms 1.5s 2min 1h   MS a number of ms or a duration   TEXT \"..\" with\n"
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
    "trace: SECONDS CHANNEL PAYLOAD; channels sys uart rtt pin buzzer adv ble notify sec i2c\n"
    "  world (what the scenario's actions did, as they took effect)\n";

void help(const std::string& name) { std::printf(kHelp, name.c_str()); }

std::string g_name;  // the program's, for messages

// The status of a run that could not write one of its outputs.
constexpr int kWriteFailed = 74;

int usage() {
  std::fprintf(stderr,
               "usage: %s [--vcd FILE] [--pcap FILE] [--seed N] [--quiet CHANNELS] [--realtime] [--no-fast-forward] [--] [SCENARIO]\n"
               "  (%s --help for the scenario language and the trace)\n",
               g_name.c_str(), g_name.c_str());
  return 2;
}

// Errors name where they come from: the program, or the scenario file and line.
void fail(const std::string& where, const std::string& what) {
  std::string line = sim::shown(where) + ": " + sim::shown(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Hands what the trace's buffer holds to standard output. The thread that writes the trace may
// hold the stream (in a write that a stalled reader blocks), so this waits for it `tries` times
// 10 ms at most and then gives up: an ending run must not hang on it. False with the errno of a
// failed write.
bool flush_trace(int tries, int* err) {
  for (int i = 0; i < tries; ++i) {
    if (ftrylockfile(stdout) == 0) {
      int r = fflush_unlocked(stdout);
      *err = errno;
      funlockfile(stdout);
      return r == 0;
    }
    if (i + 1 < tries) usleep(10 * 1000);
  }
  return true;
}

std::atomic<bool> g_stopping{false};

// The one way a run ends before its end, on a signal or a failed write: the outputs are written
// out as far as they have got (the capture in whole records, the waveform and the trace in whole
// lines), and the process ends at once, whatever its other threads are doing, as the signal's
// own action would end it. A second caller waits for the first to end the process.
[[noreturn]] void stop_run(int status, const std::string& message) {
  if (g_stopping.exchange(true)) {
    for (;;) pause();
  }
  if (!message.empty()) {
    std::string line = sim::shown(g_name) + ": " + sim::shown(message) + "\n";
    ssize_t n = write(2, line.data(), line.size());
    (void)n;
  }
  sim::pcap_sync();
  sim::vcd_sync();
  int err = 0;
  flush_trace(100, &err);
  _exit(status);
}

[[noreturn]] void trace_failed(int err) {
  // The reader of the pipe has gone (`| head`): the run ends as SIGPIPE would have ended it,
  // without a word, but with its files written out.
  if (err == EPIPE) stop_run(128 + SIGPIPE, "");
  stop_run(kWriteFailed, std::string("cannot write the trace to standard output: ") + std::strerror(err ? err : EIO));
}

[[noreturn]] void output_failed(const sim::OutFile& f) {
  stop_run(kWriteFailed, "cannot write " + f.what() + " " + f.path() + ": " + std::strerror(f.error() ? f.error() : EIO));
}

// Ctrl-C, `timeout` or a hang-up end the run as their default action would, but not before what
// the output files hold in their buffers is written. They are blocked in every thread (here,
// before the CPU's thread exists, so that it inherits the mask) and taken by a thread of their
// own, so that no handler runs inside the simulation or the stdio calls, and so that they end the
// run also while the main thread waits for its next line of standard input.
sigset_t g_stop_signals;

void block_stop_signals() {
  sigemptyset(&g_stop_signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&g_stop_signals, sig);
  pthread_sigmask(SIG_BLOCK, &g_stop_signals, nullptr);
  // A write into a pipe whose reader has gone fails with EPIPE instead, and is handled as such.
  signal(SIGPIPE, SIG_IGN);
}

// Between signals the same thread hands the outputs' buffers to their files four times a second
// of wall time, so that a run killed without a chance to write them out (SIGKILL) still leaves
// them as they were a quarter of a second earlier, and a paced run can be watched in its files.
class OutputWatch {
 public:
  void start() {
    signal_fd_ = signalfd(-1, &g_stop_signals, SFD_CLOEXEC);
    if (pipe(done_) != 0) done_[0] = done_[1] = -1;
    thread_ = std::thread([this] { watch(); });
  }
  // Before the outputs are closed at the end of a run.
  void stop() {
    if (!thread_.joinable()) return;
    char c = 0;
    ssize_t n = write(done_[1], &c, 1);
    (void)n;
    thread_.join();
  }

 private:
  void watch() {
    for (;;) {
      pollfd p[2] = {{signal_fd_, POLLIN, 0}, {done_[0], POLLIN, 0}};
      poll(p, 2, 250);
      if (p[1].revents) return;
      signalfd_siginfo info;
      if (p[0].revents && read(signal_fd_, &info, sizeof info) == sizeof info) {
        stop_run(128 + static_cast<int>(info.ssi_signo), "");
      }
      sim::pcap_sync();
      sim::vcd_sync();
      int err = 0;
      if (!flush_trace(1, &err)) trace_failed(err);
    }
  }
  int signal_fd_ = -1;
  int done_[2] = {-1, -1};
  std::thread thread_;
};

struct Options {
  std::string vcd, pcap, file;
  bool have_file = false;
  std::set<std::string> quiet;
  uint64_t seed = 1;
  bool realtime = false;
  bool fast_forward = true;
};

// GNU style: `--opt VALUE` or `--opt=VALUE`, `--` before a scenario whose name starts with '-'.
// Returns the exit status of a command line that does not run (help, bad usage), else -1.
int parse_command_line(int argc, char** argv, Options& o) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!options_end && a == "--") {
      options_end = true;
      continue;
    }
    if (options_end || a == "-" || a.empty() || a[0] != '-') {
      if (o.have_file) {
        fail(g_name, "one scenario at most, but both " + o.file + " and " + a +
                         " are given (without one, or with -, standard input is read)");
        return usage();
      }
      o.file = a;
      o.have_file = true;
      continue;
    }
    std::string opt = a;
    std::string attached;
    bool has_attached = false;
    size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      opt = a.substr(0, eq);
      attached = a.substr(eq + 1);
      has_attached = true;
    }
    auto value = [&]() -> std::string {
      if (has_attached) {
        if (attached.empty()) {
          fail(g_name, opt + " needs a value");
          std::exit(2);
        }
        return attached;
      }
      // A separate value never starts with '-': `--seed --quiet` lacks the seed.
      if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != 0)) {
        fail(g_name, opt + " needs a value");
        std::exit(2);
      }
      return argv[++i];
    };
    auto flag = [&]() {
      if (has_attached) {
        fail(g_name, opt + " takes no value");
        std::exit(usage());
      }
    };
    if (opt == "--vcd") {
      o.vcd = value();
    } else if (opt == "--pcap") {
      o.pcap = value();
    } else if (opt == "--seed") {
      std::string v = value();
      try {
        o.seed = sim::parse_u64(v);
      } catch (const sim::ParseError& e) {
        fail(g_name, "--seed: " + e.reason);
        return 2;
      }
    } else if (opt == "--quiet") {
      std::string list = value();
      size_t pos = 0;
      for (;;) {
        size_t comma = list.find(',', pos);
        std::string ch = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!sim::trace_channels().count(ch)) {
          std::string known;
          for (const auto& c : sim::trace_channels()) known += (known.empty() ? "" : " ") + c;
          fail(g_name, "--quiet: no trace channel '" + ch + "' (channels: " + known + ")");
          return 2;
        }
        o.quiet.insert(ch);
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if (opt == "--realtime") {
      flag();
      o.realtime = true;
    } else if (opt == "--no-fast-forward") {
      flag();
      o.fast_forward = false;
    } else if (opt == "-h" || opt == "--help") {
      flag();
      help(g_name);
      return 0;
    } else {
      fail(g_name, "unknown option " + opt);
      return usage();
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  g_name = image_name(argv[0]);
  Options o;
  int done = parse_command_line(argc, argv, o);
  if (done >= 0) return done;
  const std::string& file = o.file;
  bool from_stdin = !o.have_file || file == "-";
  std::string where = from_stdin ? "<stdin>" : file;

  // A file is checked whole before anything runs, also one redirected to standard input. Any
  // other standard input (a pipe, a terminal) is read and checked a line at a time, so that the
  // image can be driven line by line; a bad line there ends the run at once.
  struct stat st;
  if (from_stdin) {
    if (fstat(0, &st) != 0) st.st_mode = 0;
  } else if (stat(file.c_str(), &st) != 0) {
    fail(g_name, "cannot read " + file + ": " + std::strerror(errno));
    return 2;
  }
  if (S_ISDIR(st.st_mode)) {
    fail(g_name, where + " is a directory, not a scenario");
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
  bool vcd_exists = !o.vcd.empty() && stat(o.vcd.c_str(), &vcd_st) == 0;
  if ((S_ISREG(st.st_mode) && (same_file(o.vcd, st) || same_file(o.pcap, st))) ||
      (vcd_exists && same_file(o.pcap, vcd_st)) || (!o.vcd.empty() && o.vcd == o.pcap)) {
    fail(g_name, "an output file is the scenario or the other output; nothing is overwritten");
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
      fail(g_name, "cannot read " + where);
      return 2;
    }
  }

  if (access(sim::Device::image_path(g_name).c_str(), R_OK) != 0) {
    fail(g_name, "firmware image " + sim::Device::image_path(g_name) + " not found");
    return 2;
  }
  // Into a regular file the trace goes in blocks, which costs a fraction of the write calls; it
  // is written out at the end, on a signal, on a halt and four times a second (OutputWatch).
  // Into a pipe or a terminal it goes a line at a time, for a reader that answers each line.
  struct stat out_st;
  bool trace_to_file = fstat(1, &out_st) == 0 && S_ISREG(out_st.st_mode);
  std::setvbuf(stdout, nullptr, trace_to_file ? _IOFBF : _IOLBF, 1 << 16);
  sim::DeviceOptions opt;
  opt.seed = o.seed;
  opt.realtime = o.realtime;
  opt.fast_forward = o.fast_forward;
  // Every event is written as it happens (the trace, the VCD, the capture); nothing of the run
  // is kept.
  opt.keep_history = false;
  block_stop_signals();
  sim::Device dev(g_name, opt);
  sim::trace().on_line([&o](const sim::TraceLine& l) {
    if (o.quiet.count(l.channel)) return;
    std::string s = sim::format_line(l);
    s += '\n';
    // fwrite may report a line as written that only its buffer took: the error flag tells.
    if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size() || std::ferror(stdout)) trace_failed(errno);
    // A halted firmware's run may go on for long with little more to say; the halt is in the file
    // at once.
    if (l.channel == "sys" && l.payload.rfind("halt", 0) == 0 && std::fflush(stdout) != 0) trace_failed(errno);
  });
  // A write that fails ends the run there, with the reason.
  sim::on_output_failure([](const sim::OutFile& f) { output_failed(f); });
  // The outputs are opened before anything runs, so that a path that cannot be written stops the
  // program at once instead of after the run.
  if (!o.pcap.empty() && !sim::pcap_open(o.pcap)) {
    fail(g_name, "cannot write the capture " + o.pcap + ": " + std::strerror(errno));
    return 2;
  }
  if (!o.vcd.empty() && !sim::vcd_open(o.vcd)) {
    fail(g_name, "cannot write the waveform " + o.vcd + ": " + std::strerror(errno));
    return 2;
  }
  OutputWatch watch;
  watch.start();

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
  watch.stop();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) trace_failed(errno);
  // A write that fails here ends the program in the failure handler, as during the run.
  sim::pcap_close();
  sim::vcd_close();
  sim::trace().clear_listeners();
  if (dev.halted()) {
    // The trace has the halt too; a script that runs an image learns it from the status.
    const sim::HaltInfo& h = dev.halt_info();
    fail(g_name, "the firmware halted at " + sim::format_time(h.time) + " s: code=" + std::to_string(h.code) +
                     " line=" + std::to_string(h.line) + " file=" + h.file);
    if (status == 0) status = 3;
  }
  return status;
}
