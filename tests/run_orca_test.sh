#!/usr/bin/env bash
# The console under the real screen reader, Orca: installs what it needs,
# then runs tests/orca/orca_test.py in a private session bus, on which the
# accessibility bus is started when Orca first asks for it.
#
#   tests/run_orca_test.sh [--explore]    (after the build, from the source tree)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh orca xfwm4 xdotool x11-utils xvfb dbus at-spi2-core python3
XDG_RUNTIME_DIR=$(mktemp -d)
HOME_FOR_ORCA=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR" "$HOME_FOR_ORCA"' EXIT
# Orca keeps its state under HOME; a scratch one leaves the user's alone.
HOME=$HOME_FOR_ORCA dbus-run-session -- python3 tests/orca/orca_test.py \
    "$PWD/build/korrin" "$PWD/build/simulator/korrin-sim" "$@"
