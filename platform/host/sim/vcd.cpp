#include "sim/vcd.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "sim/gpio.h"
#include "sim/kernel.h"

namespace sim {

bool write_vcd(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  struct Edge {
    vtime_t t;
    int pin;
    int level;
  };
  std::vector<Edge> edges;
  std::set<int> pins;
  for (const auto& c : gpio().history()) {
    edges.push_back(Edge{c.time, c.pin, c.level});
    pins.insert(c.pin);
  }
  vtime_t end = kernel().now();
  for (const auto& w : gpio().waveforms()) {
    pins.insert(w.pin);
    vtime_t stop = std::min(w.end, end);
    for (vtime_t t = w.start; t < stop; t += w.period) {
      edges.push_back(Edge{t, w.pin, 0});
      if (t + w.low_part < stop) edges.push_back(Edge{t + w.low_part, w.pin, 1});
    }
    edges.push_back(Edge{stop, w.pin, 1});
  }
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.t < b.t; });
  std::fprintf(f, "$timescale 1ns $end\n$scope module nrf52832 $end\n");
  std::map<int, std::string> id;
  int n = 0;
  for (int p : pins) {
    std::string code(1, static_cast<char>('!' + n++));
    if (n > 90) code += static_cast<char>('!' + n / 90);
    id[p] = code;
    std::fprintf(f, "$var wire 1 %s P0_%02d $end\n", code.c_str(), p);
  }
  std::fprintf(f, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  for (int p : pins) std::fprintf(f, "0%s\n", id[p].c_str());
  std::fprintf(f, "$end\n");
  unsigned long long last = ~0ull;
  for (const auto& e : edges) {
    unsigned long long ns = static_cast<unsigned long long>(e.t) * 1000ull / kUs;
    if (ns != last) {
      std::fprintf(f, "#%llu\n", ns);
      last = ns;
    }
    std::fprintf(f, "%d%s\n", e.level, id[e.pin].c_str());
  }
  std::fprintf(f, "#%llu\n", static_cast<unsigned long long>(end) * 1000ull / kUs);
  std::fclose(f);
  return true;
}


}  // namespace sim
