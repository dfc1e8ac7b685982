#!/usr/bin/env bash
# Runs a command as a desktop session with a screen reader would: on a
# virtual display, with a private session bus, on which the accessibility bus
# is started when first asked for, and Qt's accessibility on.
#
#   run_on_reader_bus.sh COMMAND...
set -euo pipefail
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 640x640x24" "$@"
