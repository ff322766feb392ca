#!/usr/bin/env bash
# Builds the thread test (tests/realtime/ThreadsTogetherTest.cpp: the audio,
# state and editor threads of a running plug-in together) with
# ThreadSanitizer and runs it. Any race that TSan sees fails the run.
#
#   scripts/sanitize.sh [build-folder]     (default: build-tsan)
#   JOBS=2 scripts/sanitize.sh             (parallel compile jobs; default: all cores)
#
# Only the test program and what it links (the shared code and JUCE 7.0.5)
# are built. Suppressions, each with its reason: tests/realtime/tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-tsan}"
jobs="${JOBS:-$(nproc)}"

# The "tsan" preset (CMakePresets.json) holds the flags.
cmake --preset tsan -B "$build"

cmake --build "$build" -j "$jobs" --target lirovan-race-tests

# TSan needs a memory layout that some kernels' address randomisation breaks
# ("unexpected memory mapping"); running without randomisation avoids it.
run=()
if command -v setarch > /dev/null && setarch "$(uname -m)" -R true 2> /dev/null; then
    run=(setarch "$(uname -m)" -R)
fi

"${run[@]}" ctest --test-dir "$build" -R '^ThreadsTogether\.' --output-on-failure
