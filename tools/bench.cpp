// Virtual seconds simulated per wall-clock second, for the kinds of firmware the images are:
// one that sleeps between timer ticks, one whose main loop never sleeps, and the products.
#include "bench_util.h"

#include <functional>
#include <string>

#include "sim/device.h"
#include "sim/kernel.h"
#include "sim/scenario.h"

void run_image(benchmark::State& state, const std::string& image, const std::string& setup, double seconds) {
  for (auto _ : state) {
    state.PauseTiming();
    auto steps = sim::parse_scenario(setup);
    sim::Device dev(image);
    for (auto& s : steps) s.action(dev);
    state.ResumeTiming();
    dev.run_for(static_cast<sim::vtime_t>(seconds * sim::kSec));
  }
  state.counters["virtual_s_per_s"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

namespace {

void BM_SleepingImage(benchmark::State& state) { run_image(state, "bench_sleeper", "run 10ms\n", 2000); }
void BM_BusyImage(benchmark::State& state) { run_image(state, "bench_busy", "run 10ms\n", 2000); }

}  // namespace

BENCHMARK(BM_SleepingImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BusyImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The products' cases are in bench_<product>.cpp beside this file.
BENCHMARK_MAIN();
