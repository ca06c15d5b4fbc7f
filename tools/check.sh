#!/usr/bin/env bash
# Sets up, builds every preset and runs the whole test suite (host with sanitizers, and 32-bit),
# the ARM size report, the example scenarios and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

for preset in host host32 arm bench; do
  echo "== build $preset"
  cmake --preset "$preset" > /dev/null
  cmake --build "build/$preset" -j "$jobs"
done

for preset in host host32; do
  echo "== test $preset"
  ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 180
done

echo "== example scenarios"
bash tools/run_examples.sh build/host

echo "== benchmarks (virtual seconds per wall second)"
build/bench/bin/fw_bench --benchmark_counters_tabular=true

echo "== memory of a long run"
bash tools/flat_memory.sh build/bench
