#!/usr/bin/env bash
# Runs every example scenario with the program of its image, checks that each succeeds (the
# kernel's test image ends on its fatal path on purpose: it must exit 3 and say so on standard
# error), that the air capture decodes in tshark without a malformed packet, and that sigrok-cli
# and tshark decode the waveform and the capture back to what the trace and the scenario say
# (tools/decode_check.py).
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
  if command -v sigrok-cli > /dev/null && command -v tshark > /dev/null; then
    decoded=$(python3 tools/decode_check.py "$out/$image.trace" "$out/$image.vcd" "$out/$image.pcap" "$scenario") || {
      echo "$scenario: the waveform or the capture does not decode to what the run did" >&2
      exit 1
    }
    echo "$scenario: $decoded"
  else
    echo "skip decoding $scenario (needs sigrok-cli and tshark)"
  fi
done
rm -rf "$out"
