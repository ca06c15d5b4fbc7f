// The image as a program: its command line, its exit statuses and its streaming output, shown
// with the kernel's test image.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/bin_dir.h"
#include "sim/scenario.h"
#include "sim/trace.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ctest runs every test in a process of its own, side by side: each gets its own files.
std::string scratch() { return ::testing::TempDir() + "runner_" + std::to_string(getpid()) + "_"; }

struct Result {
  int status;
  std::string out;
  std::string err;
};

enum class Input { File, Pipe };

// Runs the kernel image's program with `args` (shell words) and `input` on standard input, a
// file redirected to it or a pipe.
Result run(const std::string& args, const std::string& input = "", Input how = Input::File) {
  std::string dir = scratch();
  std::string in = dir + "in", out = dir + "out", err = dir + "err";
  std::ofstream(in, std::ios::binary) << input;
  std::string prog = bin_dir() + "/kernel_image " + args;
  std::string cmd = (how == Input::Pipe ? "cat " + in + " | " + prog : prog + " < " + in) + " > " + out + " 2> " + err;
  int st = std::system(cmd.c_str());
  return Result{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(out), slurp(err)};
}

std::string scenario_file(const std::string& text) {
  std::string path = scratch() + "scenario";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct Refusal {
  const char* args;
  const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << "'" << r.args << "'"; }

class RunnerRefuses : public ::testing::TestWithParam<Refusal> {};

// Each is refused before the device boots: nothing on standard output, status 2, the reason on
// standard error.
TEST_P(RunnerRefuses, BadCommandLinesBeforeAnythingRuns) {
  Result r = run(GetParam().args, "run 1s\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, RunnerRefuses,
    ::testing::Values(Refusal{"--seed abc", "--seed: bad integer 'abc'"}, Refusal{"--seed 12x", "bad integer '12x'"},
                      Refusal{"--seed 010", "leading zero"},
                      Refusal{"--seed 18446744073709551616", "out of range"},
                      // The scenario's name is not taken for a seed.
                      Refusal{"--seed /dev/null", "bad integer '/dev/null'"},
                      Refusal{"--seed --quiet uart", "--seed needs a value"}, Refusal{"--seed", "needs a value"},
                      Refusal{"--quiet bogus", "no trace channel 'bogus'"},
                      Refusal{"--quiet uart,,pin", "no trace channel ''"},
                      Refusal{"/", "is a directory"}, Refusal{"/nonexistent.scenario", "cannot read"},
                      Refusal{"--vcd /nonexistent/pins.vcd", "cannot write the waveform"},
                      Refusal{"--pcap /nonexistent/air.pcap", "cannot write the capture"},
                      Refusal{"--frobnicate", "unknown option"},
                      Refusal{"--frobnicate=1", "unknown option --frobnicate"},
                      Refusal{"--seed=abc", "--seed: bad integer 'abc'"},
                      Refusal{"--seed=", "--seed needs a value"},
                      Refusal{"--quiet=bogus", "no trace channel 'bogus'"},
                      Refusal{"--realtime=1", "--realtime takes no value"},
                      // One scenario at most, and the message says so.
                      Refusal{"a.scenario b.scenario", "one scenario at most, but both a.scenario and b.scenario"},
                      // An output over the scenario (here standard input's file) or the other output.
                      Refusal{"--vcd /dev/stdin", "nothing is overwritten"},
                      Refusal{"--pcap /dev/stdin", "nothing is overwritten"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return "case" + std::to_string(i.index); });

TEST(Runner, HelpGoesToStandardOutputAndSucceeds) {
  Result r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* word : {"--quiet CHANNELS", "run DURATION", "pair [io=", "write-cmd", "channels sys"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
}

// A new option, action or trace channel is one a user can learn: --help and docs/running.md
// name it.
TEST(Runner, HelpAndTheReferenceNameEveryOptionActionAndChannel) {
  std::string help = run("--help").out;
  std::string doc = slurp(FW_SOURCE_DIR "/docs/running.md");
  ASSERT_FALSE(doc.empty());
  for (const std::string& a : sim::action_registry().names()) {
    EXPECT_TRUE(std::regex_search(help, std::regex("(^|[ |])" + a + "([ |\\n]|$)"))) << a << " missing in --help";
    EXPECT_NE(doc.find("`" + a), std::string::npos) << a << " missing in docs/running.md";
  }
  // The options, as the usage line lists them.
  std::string usage = run("--frobnicate").err;
  std::smatch m;
  int options = 0;
  for (auto it = usage.cbegin(); std::regex_search(it, usage.cend(), m, std::regex("\\[(--[a-z-]+)")); it = m[0].second) {
    ++options;
    EXPECT_NE(help.find("  " + m[1].str() + " "), std::string::npos) << m[1] << " missing in --help";
    EXPECT_NE(doc.find("| `" + m[1].str()), std::string::npos) << m[1] << " missing in docs/running.md";
  }
  EXPECT_GE(options, 5) << usage;
  for (const std::string& ch : sim::trace_channels()) {
    EXPECT_NE(help.find(" " + ch), std::string::npos) << ch << " missing in --help";
    EXPECT_NE(doc.find("| `" + ch + "` |"), std::string::npos) << ch << " missing in docs/running.md";
  }
}

TEST(Runner, AFileIsCheckedWholeBeforeAnythingRuns) {
  const std::string text = "run 20ms\nuart \"g\"\nrun 50ms\nfly\n";
  Result r = run(scenario_file(text));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("_scenario:4: unknown action 'fly'"), std::string::npos) << r.err;
  // Redirected to standard input, it is still a file.
  r = run("", text);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("<stdin>:4: unknown action 'fly'"), std::string::npos) << r.err;
}

TEST(Runner, APipeRunsEachLineAsItIsReadAndStopsAtABadOne) {
  Result r = run("", "run 20ms\nuart \"g\"\nrun 50ms\nfly\nrun 1s\n", Input::Pipe);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("uart \"counter 42 zeroed 1 calls 1\\n\""), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("<stdin>:4: unknown action 'fly'"), std::string::npos) << r.err;
}

TEST(Runner, AHaltedFirmwareIsAFailureSaidOnStandardError) {
  Result r = run("", "run 20ms\nuart \"f\"\nrun 50ms\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("sys halt code=4"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("the firmware halted at 0.0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("code=4 line="), std::string::npos) << r.err;
}

// A program of an image started with its standard output on a pipe, and its scenario either in
// a file (the last argument) or on a pipe to its standard input that stays open, so that the
// program waits for its next line once it has run what it was given.
struct Started {
  pid_t pid = -1;
  int out = -1;
  int in = -1;
};

Started start(const std::string& image, std::vector<std::string> args, const std::string& scenario, bool piped) {
  int out[2], in[2];
  Started s;
  if (pipe(out) != 0 || pipe(in) != 0) return s;
  if (!piped) args.push_back(scenario_file(scenario));
  s.pid = fork();
  if (s.pid == 0) {
    dup2(out[1], 1);
    dup2(in[0], 0);
    for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
    std::string prog = bin_dir() + "/" + image;
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  s.out = out[0];
  s.in = in[1];
  if (piped) {
    ssize_t n = write(s.in, scenario.data(), scenario.size());
    (void)n;
  }
  return s;
}

// What the program wrote until `until` showed (or 20 s passed).
std::string read_until(int fd, const std::string& until) {
  std::string got;
  char buf[4096];
  while (got.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The wait status, or -1 if the program had not ended within `seconds` (it is killed then).
int wait_for(pid_t pid, double seconds) {
  int status = 0;
  for (int i = 0; i < seconds * 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Starts the kernel image's program on a paced run that never ends, reads its trace until `until`
// shows, sends it `sig`, and returns what it wrote and its wait status.
std::string run_until_signalled(const std::vector<std::string>& args, const std::string& until, int sig, int* status) {
  std::vector<std::string> all{"--realtime"};
  all.insert(all.end(), args.begin(), args.end());
  Started s = start("kernel_image", all, "run 20ms\nuart \"g\"\nrun 1000000min\n", false);
  if (s.pid < 0) return "start failed";
  std::string got = read_until(s.out, until);
  kill(s.pid, sig);
  *status = wait_for(s.pid, 20);
  close(s.out);
  close(s.in);
  return got;
}

// Into a pipe, the trace goes out line by line: the lines of a run that never ends arrive while
// it runs, and are there when it is killed.
TEST(Runner, TraceStreamsIntoAPipeWhileTheRunGoesOn) {
  int status = 0;
  std::string got = run_until_signalled({}, "counter 42 zeroed", SIGKILL, &status);
  EXPECT_NE(got.find("uart \"counter 42 zeroed 1 calls 1\\n\""), std::string::npos) << got;
}

// Stopped by SIGTERM (as `timeout` does), the run ends with the signal's status and its capture
// file holds what it had buffered, the file header at least.
TEST(Runner, ATerminatedRunWritesOutWhatItsFilesHeld) {
  std::string pcap = scratch() + "air.pcap";
  int status = 0;
  std::string got = run_until_signalled({"--pcap", pcap}, "counter 42 zeroed", SIGTERM, &status);
  ASSERT_NE(got.find("counter 42 zeroed"), std::string::npos) << got;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_GE(slurp(pcap).size(), 24u);
}

// The records of a capture file, and in `end` where the last one that starts in it ends.
size_t records(const std::string& pcap, size_t* end) {
  size_t at = 24, n = 0;
  while (at + 16 <= pcap.size()) {
    auto u32 = [&](size_t o) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(pcap[o + static_cast<size_t>(i)]);
      return v;
    };
    at += 16 + u32(at + 8);
    ++n;
  }
  *end = at;
  return n;
}

// Killed with no chance to flush (SIGKILL), a paced run's capture still holds what it had
// captured up to a quarter of a second of wall time before, and ends on a whole record.
TEST(Runner, AKilledRunsCaptureEndsOnAWholeRecord) {
  std::string pcap = scratch() + "killed.pcap";
  // A link whose bridge notifies a line every 100 ms for two seconds, then nothing happens.
  std::string text = "run 100ms\nconnect\nnotify on\n";
  for (int i = 0; i < 20; ++i) text += "uart \"hello\\n\"\nrun 100ms\n";
  std::string path = scenario_file(text + "run 1000000min\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::string prog = bin_dir() + "/pellora";
    execl(prog.c_str(), prog.c_str(), "--realtime", "--pcap", pcap.c_str(), path.c_str(), nullptr);
    _exit(127);
  }
  // The records of those two seconds fill no buffer: only the runner's syncs bring them out.
  std::string got;
  for (int i = 0; i < 80 && got.size() < 24 + 16 * 20; ++i) {
    usleep(50 * 1000);
    got = slurp(pcap);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  got = slurp(pcap);
  ASSERT_GE(got.size(), 24u + 16u) << "nothing of the capture reached the file";
  size_t end = 0;
  EXPECT_GE(records(got, &end), 20u);
  EXPECT_EQ(end, got.size()) << "the capture ends inside a record";
}

// `--opt=VALUE` is `--opt VALUE`, and `--` lets a scenario follow whatever its name.
TEST(Runner, AnOptionsValueMayFollowAnEqualsSign) {
  std::string path = scenario_file("run 20ms\nuart \"g\"\nrun 50ms\n");
  Result spaced = run("--seed 5 --quiet world,rtt " + path);
  Result joined = run("--seed=5 --quiet=world,rtt -- " + path);
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(joined.out, spaced.out);
  EXPECT_NE(joined.out.find("counter 42"), std::string::npos) << joined.out;
  EXPECT_EQ(joined.out.find(" world "), std::string::npos) << joined.out;
  EXPECT_NE(run(path).out.find(" world uart \"g\""), std::string::npos);
}

struct FailedWrite {
  const char* options;
  const char* message;
};

void PrintTo(const FailedWrite& f, std::ostream* os) { *os << f.options; }

class RunnerWriteFails : public ::testing::TestWithParam<FailedWrite> {};

// A run that cannot write one of its outputs ends at once, with the output and the reason: the
// paced run below would never end otherwise.
TEST_P(RunnerWriteFails, EndsTheRunAtOnceWithTheReason) {
  std::string path = scenario_file("run 20ms\nuart \"g\"\nrun 1000000min\n");
  std::string err = scratch() + "err";
  std::string cmd = "timeout 20 " + bin_dir() + "/kernel_image --realtime " + GetParam().options + " " + path + " 2> " + err;
  int st = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 74);
  EXPECT_NE(slurp(err).find(GetParam().message), std::string::npos) << slurp(err);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RunnerWriteFails,
    ::testing::Values(FailedWrite{"> /dev/full", "cannot write the trace to standard output: No space left on device"},
                      FailedWrite{"--pcap /dev/full > /dev/null", "cannot write the capture /dev/full: No space left on device"},
                      FailedWrite{"--vcd /dev/full > /dev/null", "cannot write the waveform /dev/full: No space left on device"}),
    [](const ::testing::TestParamInfo<FailedWrite>& i) { return "case" + std::to_string(i.index); });

// A pipe whose reader has gone ends the run as SIGPIPE ends other programs, without a word.
TEST(Runner, ATraceReaderThatGoesEndsTheRunQuietly) {
  std::string path = scenario_file("run 20ms\nuart \"g\"\nrun 1000000min\n");
  std::string err = scratch() + "err";
  std::string cmd = "bash -c 'timeout 20 " + bin_dir() + "/kernel_image --realtime " + path + " 2> " + err +
                    " | head -1 > /dev/null; exit ${PIPESTATUS[0]}'";
  int st = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 128 + SIGPIPE);
  EXPECT_EQ(slurp(err), "");
}

// A file that cannot take more (here a file size limit: the same write error as a full disk)
// keeps the whole records it took, and nothing of the one it could not take.
TEST(Runner, ACaptureOnAFullDiskKeepsItsWholeRecords) {
  std::string pcap = scratch() + "full.pcap";
  std::string err = scratch() + "full.err";
  std::string path = scenario_file("run 60s\n");
  const rlim_t limit = 10000;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 1);
    dup2(e, 2);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    signal(SIGXFSZ, SIG_IGN);
    std::string prog = bin_dir() + "/pellora";
    execl(prog.c_str(), prog.c_str(), "--pcap", pcap.c_str(), path.c_str(), nullptr);
    _exit(127);
  }
  int status = wait_for(pid, 60);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 74);
  EXPECT_NE(slurp(err).find("cannot write the capture " + pcap + ": File too large"), std::string::npos) << slurp(err);
  std::string got = slurp(pcap);
  size_t end = 0;
  EXPECT_GT(records(got, &end), 10u);
  EXPECT_LE(got.size(), limit);
  EXPECT_EQ(end, got.size()) << "the capture ends inside a record";
}

class RunnerWaitingForInput : public ::testing::TestWithParam<int> {};

// A stopping signal ends a run that waits for its next line of standard input, at once and with
// its files written out, as it does during a `run`.
TEST_P(RunnerWaitingForInput, EndsOnAStoppingSignal) {
  std::string pcap = scratch() + "waiting.pcap";
  Started s = start("kernel_image", {"--pcap", pcap}, "run 20ms\nuart \"g\"\nrun 50ms\n", true);
  ASSERT_GE(s.pid, 0);
  std::string got = read_until(s.out, "counter 42 zeroed");
  ASSERT_NE(got.find("counter 42 zeroed"), std::string::npos) << got;
  kill(s.pid, GetParam());
  int status = wait_for(s.pid, 10);
  close(s.in);
  close(s.out);
  ASSERT_NE(status, -1) << "still waiting for input 10 s after the signal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + GetParam()) << status;
  EXPECT_GE(slurp(pcap).size(), 24u);
}

INSTANTIATE_TEST_SUITE_P(Signals, RunnerWaitingForInput, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT ? "SIGINT" : i.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// Into a regular file the trace goes in blocks, into a pipe a line at a time: counted in write
// calls with strace, where there is one.
TEST(Runner, ATraceIntoAFileGoesInBlocksAndIntoAPipeALineAtATime) {
  if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "no strace";
  std::string path = scenario_file("run 20ms\nuart \"t\"\nrun 3s\n");
  std::string calls = scratch() + "calls";
  auto writes = [&](const std::string& to) {
    // LeakSanitizer cannot work under ptrace.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=write -o " + calls + " " + bin_dir() +
                      "/kernel_image " + path + to;
    if (std::system(cmd.c_str()) != 0) return -1;
    std::istringstream in(slurp(calls));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("write(1, ") != std::string::npos;
    return n;
  };
  std::string out = scratch() + "trace";
  int to_file = writes(" > " + out);
  std::string trace = slurp(out);
  int lines = static_cast<int>(std::count(trace.begin(), trace.end(), '\n'));
  ASSERT_GT(lines, 20);
  EXPECT_LE(to_file, 2);
  EXPECT_GE(writes(" | cat > /dev/null"), lines);
}

// A trace in a file is there while a run goes on: the halt at once, and every line up to a
// stopping signal, none cut short.
TEST(Runner, ATraceInAFileHasTheHaltAndEndsOnAWholeLine) {
  std::string out = scratch() + "halted";
  std::string path = scenario_file("run 20ms\nuart \"f\"\nrun 1000000min\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    std::string prog = bin_dir() + "/kernel_image";
    execl(prog.c_str(), prog.c_str(), "--realtime", path.c_str(), nullptr);
    _exit(127);
  }
  std::string got;
  for (int i = 0; i < 200 && got.find("sys halt") == std::string::npos; ++i) {
    usleep(50 * 1000);
    got = slurp(out);
  }
  EXPECT_NE(got.find("sys halt code=4"), std::string::npos) << got;
  kill(pid, SIGTERM);
  int status = wait_for(pid, 10);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  got = slurp(out);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\n');
}

}  // namespace
