#!/usr/bin/env bash
# Builds everything of ours with AddressSanitizer and UndefinedBehaviorSanitizer,
# then with ThreadSanitizer, and runs the whole test suite under each; then
# fuzzes the reply stream, the exporter's requests and the bridge's Modbus
# frames for half a minute each, starting from the corpora in
# tests/fuzz_corpus, tests/fuzz_requests_corpus and tests/fuzz_modbus_corpus.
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

echo "== Fuzzing for a minute and a half: the reply stream, the exporter's requests, the bridge's Modbus frames"
CXX=clang++ cmake -S . -B build-fuzzer -DKORRIN_SANITIZE=fuzzer -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    > build-fuzzer.log 2>&1 || { cat build-fuzzer.log; exit 1; }
cmake --build build-fuzzer -j2 --target fuzz_replies fuzz_requests fuzz_modbus >> build-fuzzer.log 2>&1 \
    || { tail -50 build-fuzzer.log; exit 1; }
# A crash or an input that takes over 10 s ends a run with an error and
# leaves the input in build-fuzzer/ to become a regression case. Leaks are
# looked for once, as a run ends: looking after every input that allocates
# more than it frees (Qt fills caches as it goes) would cost most of the time.
passed=0
for target in replies requests modbus; do
    corpus=tests/fuzz_corpus
    [[ $target == requests ]] && corpus=tests/fuzz_requests_corpus
    [[ $target == modbus ]] && corpus=tests/fuzz_modbus_corpus
    found=$(mktemp -d)
    set +e
    (cd build-fuzzer && "./tests/fuzz_$target" -max_total_time=30 -timeout=10 -rss_limit_mb=4096 -detect_leaks=0 \
        "$found" "../$corpus" > "../build-fuzzer-$target.log" 2>&1)
    status=$?
    set -e
    echo "fuzz_$target:"
    grep -E "^#[0-9]+[[:space:]]+DONE|ERROR|SUMMARY" "build-fuzzer-$target.log" || true
    rm -rf "$found"
    if [[ $status -ne 0 ]]; then
        tail -40 "build-fuzzer-$target.log"
        echo "Fuzzing: $passed passed, 1 failed"
        exit 1
    fi
    passed=$((passed + 1))
done
echo "Fuzzing: $passed passed, 0 failed"
