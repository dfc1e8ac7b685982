#!/usr/bin/env bash
# Builds everything of ours with AddressSanitizer and UndefinedBehaviorSanitizer,
# then with ThreadSanitizer, and runs the whole test suite under each; then
# fuzzes the reply stream for a minute, starting from the corpus in
# tests/fuzz_corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1"

for sanitizer in address thread; do
    echo "== Tests under the $sanitizer sanitizer"
    cmake -S . -B "build-$sanitizer" -DKORRIN_SANITIZE="$sanitizer" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        > "build-$sanitizer.log" 2>&1 || { cat "build-$sanitizer.log"; exit 1; }
    cmake --build "build-$sanitizer" -j2 >> "build-$sanitizer.log" 2>&1 || { tail -50 "build-$sanitizer.log"; exit 1; }
    ctest --test-dir "build-$sanitizer" --output-on-failure -j2
done

echo "== Fuzzing the reply stream for 60 s"
CXX=clang++ cmake -S . -B build-fuzzer -DKORRIN_SANITIZE=fuzzer -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    > build-fuzzer.log 2>&1 || { cat build-fuzzer.log; exit 1; }
cmake --build build-fuzzer -j2 --target fuzz_replies >> build-fuzzer.log 2>&1 || { tail -50 build-fuzzer.log; exit 1; }
found=$(mktemp -d)
# A crash or an input that takes over 10 s ends the run with an error and
# leaves the input in build-fuzzer/ to become a regression case. Leaks are
# looked for once, as the run ends: looking after every input that allocates
# more than it frees (Qt fills caches as it goes) would cost most of the minute.
set +e
(cd build-fuzzer && ./tests/fuzz_replies -max_total_time=60 -timeout=10 -rss_limit_mb=4096 -detect_leaks=0 \
    "$found" ../tests/fuzz_corpus > ../build-fuzzer-run.log 2>&1)
status=$?
set -e
grep -E "^#[0-9]+[[:space:]]+DONE|ERROR|SUMMARY" build-fuzzer-run.log || true
rm -rf "$found"
if [[ $status -ne 0 ]]; then
    tail -40 build-fuzzer-run.log
    echo "Fuzzing: 0 passed, 1 failed"
    exit 1
fi
echo "Fuzzing: 1 passed, 0 failed"
