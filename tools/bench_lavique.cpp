// lavique's main loop never sleeps: how fast its virtual time runs with the magnet in place,
// idle and with a cleaning period running (the loop polls the magnet and tests the period's
// request on every pass). With the magnet in place the loop counts its passes in its disable
// counters, so fast-forward cannot move it on: every pass runs, and a few virtual seconds make
// a measure.
#include "bench_util.h"

namespace {

void BM_LaviqueMagnetIdle(benchmark::State& state) { run_image(state, "lavique", "input 24 1\nrun 300ms\n", 30); }

// The click's window ends 450 ms after the push; the measured 9 s lie inside the 10 s period.
void BM_LaviqueCleaningPeriod(benchmark::State& state) {
  run_image(state, "lavique", "input 24 1\nrun 300ms\npress 100ms\nrun 400ms\n", 9);
}

}  // namespace

BENCHMARK(BM_LaviqueMagnetIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LaviqueCleaningPeriod)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
