#!/usr/bin/env bash
# A long run's memory stays flat: 24 virtual hours of every image, connected with notifications
# on, must stay under 50 MB of resident memory in the build the docs tell users to run (the
# runner streams its trace and keeps no history of the run), and so must 4 hours of corvane that
# also write the waveform and the capture.
#   bash tools/flat_memory.sh [BUILD_DIR]     (build/release by default)
set -euo pipefail
build=${1:-build/release}
cd "$(dirname "$0")/.."
limit_kb=$((50 * 1024))
# corvane takes app commands and notifications only over a MITM-protected link.
paired='battery 3.0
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
plain='battery 3.0
run 1s
connect
run 300ms
notify on
run 1440min
'
out=$(mktemp)
capture=$(mktemp)
trap 'rm -f "$out" "$capture"' EXIT
# run IMAGE LABEL SCENARIO [OPTIONS...]
run() {
  local image=$1 label=$2 text=$3
  shift 3
  lines=$(printf '%s' "$text" | /usr/bin/time -f %M -o "$out" "$build/bin/$image" "$@" | wc -l)
  kb=$(tail -1 "$out")
  echo "$image, $label: $lines trace lines, $((kb / 1024)) MB resident at most"
  if [ "$kb" -ge "$limit_kb" ]; then
    echo "flat_memory: $image used more than $((limit_kb / 1024)) MB" >&2
    exit 1
  fi
}
for image in corvane corvane-lite; do
  run "$image" "24 virtual hours" "$paired"
done
for image in lavique lavique-lite pellora pellora-dk; do
  run "$image" "24 virtual hours" "$plain"
done
# The waveform and the capture stream to their files as well (about 34 MB of VCD and 1 MB of
# capture an hour here, so the run is shorter and the waveform goes to /dev/null).
run corvane "4 virtual hours with --vcd and --pcap" "${paired/1440min/240min}" --vcd /dev/null --pcap "$capture"
