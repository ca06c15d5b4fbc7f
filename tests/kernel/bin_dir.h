// Where the test program lies: the image programs are built beside it.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

inline std::string bin_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  std::string p(buf);
  return p.substr(0, p.rfind('/'));
}
