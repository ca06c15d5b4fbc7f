// A connected device that notifies the central once a second.
#include "bench_util.h"

namespace {

void BM_ConnectedNotifyingImage(benchmark::State& state) {
  run_image(state, "ble_image", "connect\nrun 500ms\nnotify on\nrun 100ms\nwrite \"tick\"\nrun 1s\n", 2000);
}

}  // namespace

BENCHMARK(BM_ConnectedNotifyingImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
