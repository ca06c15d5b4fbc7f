#!/usr/bin/env bash
# Sets up, builds every preset and runs the whole test suite (host with sanitizers, and 32-bit),
# the ARM size report, the example scenarios, the benchmarks and the long-run memory check.
# Prints one line per stage and ends with one line: passed, or failed and at which stage. The
# full output of every stage goes to build/check.log; a failed stage's last lines are shown too.
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/check.log
: > "$log"
jobs=$(nproc)
images=(corvane corvane-lite lavique lavique-lite pellora pellora-dk)
release_targets=()
for image in "${images[@]}"; do release_targets+=("$image" "fw_$image"); done

stages=(
  "set-up|bash tools/setup.sh"
  "build host|cmake --preset host && cmake --build build/host -j $jobs"
  "build host32|cmake --preset host32 && cmake --build build/host32 -j $jobs"
  "build arm (size report)|cmake --preset arm && cmake --build build/arm -j $jobs"
  "build bench|cmake --preset bench && cmake --build build/bench -j $jobs"
  "build release (the images for running)|cmake --preset release && cmake --build build/release -j $jobs --target ${release_targets[*]}"
  "test host|ctest --test-dir build/host -j $jobs --output-on-failure --timeout 180"
  "test host32|ctest --test-dir build/host32 -j $jobs --output-on-failure --timeout 180"
  "example scenarios|bash tools/run_examples.sh build/host"
  "examples with and without fast-forward, bench build|build/bench/bin/kernel_tests --gtest_filter='All/Example.*:Loops/*'"
  "benchmarks|build/bench/bin/fw_bench --benchmark_counters_tabular=true"
  "memory of 24-hour runs|bash tools/flat_memory.sh build/release"
)

echo "check: the full output goes to $log"
start=$SECONDS
n=0
for entry in "${stages[@]}"; do
  n=$((n + 1))
  name=${entry%%|*}
  command=${entry#*|}
  printf '[%d/%d] %s ... ' "$n" "${#stages[@]}" "$name"
  stage_out=$(mktemp)
  began=$SECONDS
  { echo "== $name"; echo "\$ $command"; } >> "$log"
  bash -c "$command" > "$stage_out" 2>&1
  status=$?
  cat "$stage_out" >> "$log"
  if [ "$status" -ne 0 ]; then
    echo "FAILED ($((SECONDS - began)) s)"
    echo "--- the last lines of its output:"
    tail -n 40 "$stage_out"
    echo "---"
    rm -f "$stage_out"
    echo "check: FAILED at stage '$name' (exit status $status; the full output is in $log)"
    exit 1
  fi
  rm -f "$stage_out"
  echo "ok ($((SECONDS - began)) s)"
done
echo "check: passed, all ${#stages[@]} stages in $((SECONDS - start)) s (the full output is in $log)"
