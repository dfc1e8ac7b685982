#!/usr/bin/env bash
# Builds korrin.exe, runs it under Wine on a virtual display beside a
# simulated unit, connects it through its window and saves a screenshot to
# build-windows/korrin-screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/windows-build.sh wine wine64 xvfb xauth xdotool imagemagick
source scripts/wine-env.sh

build/simulator/korrin-sim --address 127.0.0.1 --port 10003 > /dev/null &
simulator=$!
trap 'kill $simulator 2>/dev/null; wait $simulator 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT

screenshot="$PWD/build-windows/korrin-screenshot.png"
xvfb-run -a -s "-screen 0 640x640x24" scripts/demo-headless.sh "$screenshot" wine build-windows/korrin.exe
echo "Screenshot: $screenshot"
