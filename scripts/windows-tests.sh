#!/usr/bin/env bash
# Cross-builds korrin.exe and the operator scenarios for Windows and runs the
# scenarios under Wine on a virtual display, then korrin-cli.exe against the
# misbehaving units of the CLI tests. Fails when mingw-w64 or Wine cannot be
# installed, unless KORRIN_SKIP_WINDOWS=1 says to leave the Windows rows out.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-packages.sh
if [[ ${KORRIN_SKIP_WINDOWS:-} == 1 ]]; then
    echo "== Windows build and Wine tests left out (KORRIN_SKIP_WINDOWS=1)"
    exit 0
fi
windows_packages=(g++-mingw-w64-x86-64-posix googletest "${wine_packages[@]}")
if ! scripts/install-packages.sh "${windows_packages[@]}"; then
    echo "FAILED: could not install ${windows_packages[*]}; KORRIN_SKIP_WINDOWS=1 leaves the Windows rows out" >&2
    exit 1
fi
scripts/windows-build.sh
source scripts/wine-env.sh
echo "== Operator scenarios on Windows (Wine)"
xvfb-run -a wine build-windows/korrin_scenarios.exe 2> >(grep -v "^X connection to" >&2)
echo "== korrin-cli.exe against misbehaving units (Wine)"
KORRIN_CLI_EXE="$PWD/build-windows/korrin-cli.exe" build/tests/korrin_cli_tests \
    --gtest_filter='CliTest.Misbehaving*:CliTest.AStalled*:CliTest.ConnectionsAreMade*:CliTest.WhatCannot*:CliTest.BadUsage*:CliTest.EachCommand*:CliTest.TwoHundred*'
