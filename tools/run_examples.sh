#!/usr/bin/env bash
# Runs every example scenario with the program of its image, checks that each succeeds, and that
# the air capture decodes in tshark without a malformed packet.
set -euo pipefail
build=${1:-build/host}
cd "$(dirname "$0")/.."
out=$(mktemp -d)
for scenario in examples/*.scenario; do
  image=$(basename "$scenario" .scenario)
  [ -x "$build/bin/$image" ] || { echo "skip $scenario (no $image program)"; continue; }
  "$build/bin/$image" --vcd "$out/$image.vcd" --pcap "$out/$image.pcap" "$scenario" > "$out/$image.trace"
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
