#!/usr/bin/env bash
# Builds korrin.exe, runs it under Wine on a virtual display beside a
# simulated unit, connects it through its window and saves a screenshot to
# build-windows/korrin-screenshot.png. With a model code (see korrin-sim
# --help) the unit is of that model: 1 to 4 show the console's message for a
# model without pulse mode, in Japanese, which a Wine prefix with a Japanese
# face linked in shows.
#
#   windows-screenshot.sh [MODEL]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-packages.sh
scripts/windows-build.sh "${wine_packages[@]}" xdotool imagemagick
case "${1:-0}" in 1|2|3|4) export KORRIN_WINE_JAPANESE=1 ;; esac
source scripts/wine-env.sh

build/simulator/korrin-sim --address 127.0.0.1 --port 10003 --model "${1:-0}" > /dev/null &
simulator=$!
trap 'kill $simulator 2>/dev/null; wait $simulator 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT

screenshot="$PWD/build-windows/korrin-screenshot.png"
xvfb-run -a -s "-screen 0 640x640x24" scripts/demo-headless.sh "$screenshot" 10003 wine build-windows/korrin.exe
echo "Screenshot: $screenshot"
