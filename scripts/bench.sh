#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmarks on a virtual
# display. The report goes to standard output; docs/performance.md holds one.
# Names as arguments run only those: throughput latency idle startup cli
# bridge prune exporter modbus fleet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prepare.sh xvfb xauth
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
xvfb-run -a -s "-screen 0 640x640x24" build/bench/korrin_bench "$@"
