#!/usr/bin/env bash
# Runs every example scenario with the program of its image, checks that each succeeds (the
# kernel's test image ends on its fatal path on purpose: it must exit 3 and say so on standard
# error), and that the air capture decodes in tshark without a malformed packet.
set -euo pipefail
build=${1:-build/host}
cd "$(dirname "$0")/.."
out=$(mktemp -d)
for scenario in examples/*.scenario; do
  image=$(basename "$scenario" .scenario)
  [ -x "$build/bin/$image" ] || { echo "skip $scenario (no $image program)"; continue; }
  expect=0
  [ "$image" = kernel_image ] && expect=3
  status=0
  "$build/bin/$image" --vcd "$out/$image.vcd" --pcap "$out/$image.pcap" "$scenario" > "$out/$image.trace" \
    2> "$out/$image.err" || status=$?
  if [ "$status" -ne "$expect" ] || { [ "$expect" -eq 3 ] && ! grep -q "the firmware halted" "$out/$image.err"; }; then
    cat "$out/$image.err" >&2
    echo "$scenario: exit status $status, expected $expect" >&2
    exit 1
  fi
  echo "$scenario: $(wc -l < "$out/$image.trace") trace lines"
  if [ -s "$out/$image.pcap" ] && command -v tshark > /dev/null; then
    if tshark -r "$out/$image.pcap" 2>&1 | grep -i "malformed"; then
      echo "$scenario: the capture has malformed packets" >&2
      exit 1
    fi
    echo "$scenario: capture of $(tshark -r "$out/$image.pcap" 2>/dev/null | wc -l) packets decodes cleanly"
  fi
done
rm -rf "$out"
