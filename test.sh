#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build, then
# the same suite under the address and thread sanitizers.
set -euo pipefail
cd "$(dirname "$0")"
scripts/prepare.sh
echo "== Tests"
ctest --test-dir build --output-on-failure -j2
scripts/sanitized-tests.sh
