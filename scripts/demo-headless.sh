#!/usr/bin/env bash
# On a virtual display: starts the console with the command given (build/korrin,
# or korrin.exe under Wine), connects it through its window, as an operator
# would, to the simulated unit on 127.0.0.1:PORT, and saves a screenshot.
#
#   demo-headless.sh SCREENSHOT PORT COMMAND...
set -euo pipefail
cd "$(dirname "$0")/.."
screenshot=$1
port=$2
shift 2

"$@" &
console=$!
trap 'kill $console 2>/dev/null; wait $console 2>/dev/null || true' EXIT

window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name "Korrin V1.01" 2>/dev/null | head -1) && [[ -n $window ]] && break
    sleep 0.1
done
[[ -n $window ]] || { echo "the console window did not appear" >&2; exit 1; }
xdotool windowfocus --sync "$window"
# A control's place in the window follows from its template: dialog units
# times 6/4 horizontally and 12/8 vertically with the dialog font, on both
# platforms.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 1; }

# The focus starts in the address field; the port field follows, then Connect.
# Tabbing into a field selects its text, so typing replaces it.
xdotool type --delay 20 "127.0.0.1"
xdotool key Tab
xdotool type --delay 20 "$port"
xdotool key Tab space
sleep 1
click 180 96    # "ON/OFF": pulse mode on
click 297 311   # "Auto": the count every second
sleep 2
import -window root "$screenshot"
