#!/usr/bin/env bash
# Installs what is missing, builds, starts a simulated unit on 127.0.0.1:10003
# and opens the console beside it. Without a display the console runs on a
# virtual one, is connected to the simulated unit through its window, and a
# screenshot is saved.
set -euo pipefail
cd "$(dirname "$0")"

headless=false
[[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] || headless=true
if $headless; then
    scripts/prepare.sh xvfb xauth xdotool imagemagick
else
    scripts/prepare.sh
fi

build/simulator/korrin-sim --address 127.0.0.1 --port 10003 &
simulator=$!
trap 'kill $simulator 2>/dev/null; wait $simulator 2>/dev/null || true' EXIT

if ! $headless; then
    build/korrin
    exit 0
fi

# The virtual session gets what a desktop session has: a private runtime
# directory for the toolkit.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'kill $simulator 2>/dev/null; wait $simulator 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
screenshot="$PWD/build/korrin-screenshot.png"
xvfb-run -a -s "-screen 0 640x640x24" scripts/demo-headless.sh "$screenshot" 10003 build/korrin
echo "No display: the console ran on a virtual display. Screenshot: $screenshot"
