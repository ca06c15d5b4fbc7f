#!/usr/bin/env bash
# Sets up, builds the demo image and runs it on its demo scenario, printing the trace.
set -euo pipefail
cd "$(dirname "$0")/.."
image=${1:-corvane}
bash tools/setup.sh
cmake --preset host > /dev/null
cmake --build build/host --target "$image" "fw_$image" > /dev/null
# The accelerometer's bus transactions (every pass of corvane's loop) are left out of the demo.
exec "build/host/bin/$image" --quiet i2c "examples/$image.scenario"
