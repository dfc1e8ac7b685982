#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build, the
# console under the Orca screen reader, korrin-exporter and then two
# korrin-bridges under a real Prometheus server, then the same suite under
# the address and thread sanitizers, the fuzzer, and the operator scenarios
# cross-built for Windows under Wine; last, makes the release and tries the
# Debian package and the Windows installer as installed.
set -euo pipefail
cd "$(dirname "$0")"
scripts/prepare.sh
echo "== Tests"
ctest --test-dir build --output-on-failure -j2
echo "== The console under Orca"
tests/run_orca_test.sh
scripts/prometheus-tests.sh
scripts/prometheus-bridge-tests.sh
scripts/sanitized-tests.sh
scripts/windows-tests.sh
scripts/release-tests.sh
