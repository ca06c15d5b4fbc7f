// Fast-forward changes nothing the firmware can observe: every example scenario gives the same
// trace, line by line, with and without it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/bin_dir.h"

namespace {

// The image an example is for: the file's name without `.scenario`.
std::vector<std::string> examples() {
  std::vector<std::string> names;
  if (DIR* d = opendir(FW_EXAMPLES_DIR)) {
    while (dirent* e = readdir(d)) {
      std::string f = e->d_name;
      const std::string ext = ".scenario";
      if (f.size() > ext.size() && f.compare(f.size() - ext.size(), ext.size(), ext) == 0) {
        names.push_back(f.substr(0, f.size() - ext.size()));
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The trace lines and, last, the exit status (the kernel image's example ends in a halt).
std::vector<std::string> trace_lines(const std::string& image, const std::string& options) {
  std::string cmd = bin_dir() + "/" + image + " " + options + " " + FW_EXAMPLES_DIR + "/" + image + ".scenario";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  int st = pclose(p);
  std::stringstream ss(all);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  lines.push_back("exit status " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1));
  return lines;
}

class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, GivesTheSameTraceWithAndWithoutFastForward) {
  std::vector<std::string> on = trace_lines(GetParam(), "");
  std::vector<std::string> off = trace_lines(GetParam(), "--no-fast-forward");
  ASSERT_GT(on.size(), 1u);
  for (size_t i = 0; i < on.size() && i < off.size(); ++i) {
    ASSERT_EQ(on[i], off[i]) << "line " << i + 1;
  }
  EXPECT_EQ(on.size(), off.size());
}

TEST(Examples, AreThere) { EXPECT_FALSE(examples().empty()); }

INSTANTIATE_TEST_SUITE_P(All, Example, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           std::string s = i.param;
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

}  // namespace
