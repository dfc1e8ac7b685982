#!/usr/bin/env bash
# Cross-builds korrin.exe and the operator scenarios for Windows and runs the
# scenarios under Wine on a virtual display, then korrin-cli.exe against the
# misbehaving units of the CLI tests. Where mingw-w64 and Wine cannot
# be installed, says so and leaves it at that.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-packages.sh
windows_packages=(mingw-w64 googletest "${wine_packages[@]}")
if ! scripts/install-packages.sh "${windows_packages[@]}"; then
    echo "== Windows build and Wine tests skipped: could not install ${windows_packages[*]}"
    exit 0
fi
scripts/windows-build.sh
source scripts/wine-env.sh
echo "== Operator scenarios on Windows (Wine)"
xvfb-run -a wine build-windows/korrin_scenarios.exe 2> >(grep -v "^X connection to" >&2)
echo "== korrin-cli.exe against misbehaving units (Wine)"
KORRIN_CLI_EXE="$PWD/build-windows/korrin-cli.exe" build/tests/korrin_cli_tests \
    --gtest_filter='CliTest.Misbehaving*:CliTest.AStalled*:CliTest.ConnectionsAreMade*:CliTest.WhatCannot*:CliTest.BadUsage*:CliTest.EachCommand*:CliTest.TwoHundred*'
