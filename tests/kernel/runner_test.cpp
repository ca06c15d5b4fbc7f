// The image as a program: its command line, its exit statuses and its streaming output, shown
// with the kernel's test image.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Starts the kernel image's program on a paced run that never ends, reads its trace until `until`
// shows, sends it `sig`, and returns what it wrote and its wait status.
std::string run_until_signalled(const std::vector<std::string>& args, const std::string& until, int sig, int* status) {
  std::string path = scenario_file("run 20ms\nuart \"g\"\nrun 1000000min\n");
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::string prog = bin_dir() + "/kernel_image";
    std::vector<char*> argv{const_cast<char*>(prog.c_str()), const_cast<char*>("--realtime")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(path.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  while (got.find(until) == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  kill(pid, sig);
  waitpid(pid, status, 0);
  close(fds[0]);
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
  size_t at = 24, records = 0;
  while (at + 16 <= got.size()) {
    auto u32 = [&](size_t o) {
      return static_cast<uint32_t>(static_cast<uint8_t>(got[o])) | static_cast<uint32_t>(static_cast<uint8_t>(got[o + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(got[o + 2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(got[o + 3])) << 24;
    };
    at += 16 + u32(at + 8);
    ++records;
  }
  EXPECT_GE(records, 20u);
  EXPECT_EQ(at, got.size()) << "the capture ends inside a record";
}

}  // namespace
