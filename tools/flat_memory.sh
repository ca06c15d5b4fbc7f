#!/usr/bin/env bash
# A long run's memory stays flat: 24 virtual hours of corvane, connected and notifying every
# second, must stay under 50 MB of resident memory (the runner streams its trace and keeps no
# history of the run), and so must 4 hours that also write the waveform and the capture.
#   bash tools/flat_memory.sh [BUILD_DIR]     (build/bench by default)
set -euo pipefail
build=${1:-build/bench}
cd "$(dirname "$0")/.."
limit_kb=$((50 * 1024))
scenario='battery 3.0
input 12 1
accel 0 0 16384
run 1s
connect
run 200ms
pair io=keyboard mitm bond
run 2s
notify on
run 1440min
'
out=$(mktemp)
capture=$(mktemp)
trap 'rm -f "$out" "$capture"' EXIT
# run LABEL SCENARIO [OPTIONS...]
run() {
  local label=$1 text=$2
  shift 2
  lines=$(printf '%s' "$text" | /usr/bin/time -f %M -o "$out" "$build/bin/corvane" "$@" | wc -l)
  kb=$(tail -1 "$out")
  echo "corvane, $label: $lines trace lines, $((kb / 1024)) MB resident at most"
  if [ "$kb" -ge "$limit_kb" ]; then
    echo "flat_memory: more than $((limit_kb / 1024)) MB" >&2
    exit 1
  fi
}
run "24 virtual hours" "$scenario"
# The waveform and the capture stream to their files as well (about 34 MB of VCD and 1 MB of
# capture an hour here, so the run is shorter and the waveform goes to /dev/null).
run "4 virtual hours with --vcd and --pcap" "${scenario/1440min/240min}" --vcd /dev/null --pcap "$capture"
