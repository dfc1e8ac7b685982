#!/usr/bin/env bash
# Builds everything of ours with AddressSanitizer and UndefinedBehaviorSanitizer,
# then with ThreadSanitizer, and runs the whole test suite under each.
set -euo pipefail
cd "$(dirname "$0")/.."

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1"

for sanitizer in address thread; do
    echo "== Tests under the $sanitizer sanitizer"
    cmake -S . -B "build-$sanitizer" -DKORRIN_SANITIZE="$sanitizer" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        > "build-$sanitizer.log" 2>&1 || { cat "build-$sanitizer.log"; exit 1; }
    cmake --build "build-$sanitizer" -j2 >> "build-$sanitizer.log" 2>&1 || { tail -50 "build-$sanitizer.log"; exit 1; }
    ctest --test-dir "build-$sanitizer" --output-on-failure -j2
done
