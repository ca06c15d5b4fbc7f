// pellora's main loop never sleeps; measured with the button in use: a single click, a double
// click and a long hold, over and over.
#include <benchmark/benchmark.h>

#include "sim/device.h"

namespace {

void BM_PelloraButtonInUse(benchmark::State& state) {
  double virtual_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::Device dev("pellora");
    dev.run_for(100 * sim::kMs);
    sim::vtime_t start = dev.now();
    state.ResumeTiming();
    for (int i = 0; i < 20; ++i) {
      dev.press(100 * sim::kMs);
      dev.run_for(11 * sim::kSec);
      dev.press(100 * sim::kMs);
      dev.run_for(100 * sim::kMs);
      dev.press(100 * sim::kMs);
      dev.run_for(11 * sim::kSec);
      dev.press(3500 * sim::kMs);
      dev.run_for(1 * sim::kSec);
    }
    virtual_s += static_cast<double>(dev.now() - start) / sim::kSec;
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PelloraButtonInUse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
