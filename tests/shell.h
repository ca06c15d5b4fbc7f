// What a shell command writes on its standard output (the tests that check a capture with tshark).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A new empty file under /tmp whose name starts with `stem`; empty when none could be made.
inline std::string temp_file(const std::string& stem) {
  std::string path = "/tmp/" + stem + "_XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  return path;
}

inline bool have_tshark() { return !shell_output("command -v tshark").empty(); }
