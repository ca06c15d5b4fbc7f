#!/usr/bin/env bash
# Sets up, builds one image in the optimised build for running (the `release` preset, without the
# test build's sanitizers) and runs it on its demo scenario, printing the trace.
#   bash tools/demo.sh [IMAGE]     (corvane by default; examples/IMAGE.scenario is its scenario)
set -euo pipefail
cd "$(dirname "$0")/.."
image=${1:-corvane}
if [ ! -f "examples/$image.scenario" ]; then
  echo "demo: no image '$image'; the images with a demo scenario:" >&2
  for s in examples/*.scenario; do echo "  $(basename "$s" .scenario)" >&2; done
  exit 2
fi
bash tools/setup.sh

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The build's progress on one line (ninja's [done/total] counter), its output in full if it fails.
progress() {
  local line
  while IFS= read -r line; do
    echo "$line" >> "$log"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      if [ -t 2 ]; then
        printf '\rbuilding %s: %s of %s steps' "$image" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" >&2
      fi
    fi
  done
}
echo "building $image (build/release) ..." >&2
start=$SECONDS
if ! { cmake --preset release && cmake --build build/release --target "$image" "fw_$image"; } 2>&1 | progress; then
  [ -t 2 ] && echo >&2
  cat "$log" >&2
  echo "demo: the build of $image failed (the output above)" >&2
  exit 1
fi
[ -t 2 ] && printf '\r\033[K' >&2
echo "built $image in $((SECONDS - start)) s; running examples/$image.scenario" >&2
# The accelerometer's bus transactions (every pass of corvane's loop) are left out of the demo.
exec "build/release/bin/$image" --quiet i2c "examples/$image.scenario"
