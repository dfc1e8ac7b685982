#!/usr/bin/env bash
# Installs what is missing (Debian's 64-bit POSIX-thread mingw-w64 compiler,
# the only one the build uses, among it), builds the native
# build for the resource script writer, then cross-builds korrin.exe for
# 64-bit Windows into build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prepare.sh g++-mingw-w64-x86-64-posix googletest "$@"

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DKORRIN_RC_TOOL="$PWD/build/korrin-rc" > build-windows.log 2>&1 \
    || { cat build-windows.log; exit 1; }
cmake --build build-windows -j2 >> build-windows.log 2>&1 || { tail -50 build-windows.log; exit 1; }
echo "Built build-windows/korrin.exe (log: build-windows.log)"
