#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
# the main build's tests, then the sanitizer builds (ThreadSanitizer on the
# audio, state and editor threads together; AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer on the unit tests, the editor torture and the
# host-torture suite) and a minute of the saved-state fuzzer. Each stage
# prints its time.
#
#   scripts/test.sh            everything
#   QUICK=1 scripts/test.sh    the main build's tests only
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
    local name="$1"; shift
    local start=$(date +%s)
    echo "=== $name"
    "$@"
    echo "=== $name: $(( $(date +%s) - start )) s"
}

stage "packages" scripts/install-deps.sh
# New and changed lines follow .clang-format (seconds; fails before the build).
stage "format" scripts/check-format.sh
stage "configure" cmake --preset release
# Everything, the benchmarks included (compiled, not run: scripts/bench.sh times them).
stage "build" cmake --build build
stage "tests" ctest --test-dir build --output-on-failure -j "$(nproc)"

if [[ -z "${QUICK:-}" ]]; then
    stage "thread sanitizer" scripts/sanitize.sh build-tsan
    stage "address and undefined-behaviour sanitizers" scripts/sanitize-address.sh build-asan
    stage "saved-state fuzzer" tests/fuzz/run-fuzzer.sh 60 build-fuzz
fi
