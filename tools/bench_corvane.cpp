// corvane connected to an app with notifications on: every pass of its main loop reads the
// accelerometer and notifies the three axes, the battery display runs every 1.25 s and reports
// "over 75", and the log drains one entry per pass.
#include "bench_util.h"

namespace {

void BM_CorvaneConnectedReporting(benchmark::State& state) {
  run_image(state, "corvane",
            "battery 3.0\ninput 12 1\naccel 0 0 16384\nrun 300ms\nconnect\nrun 200ms\nnotify on\nrun 1s\n", 600);
}

}  // namespace

BENCHMARK(BM_CorvaneConnectedReporting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
