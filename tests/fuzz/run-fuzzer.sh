#!/usr/bin/env bash
# Builds the saved-state fuzzer with clang (its own build folder, only the
# fuzzer and the code it needs) and fuzzes for a fixed time.
#   tests/fuzz/run-fuzzer.sh [SECONDS] [BUILD_FOLDER]
# Crash inputs land in BUILD_FOLDER/tests/fuzz/artifacts/; copy them to tests/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${1:-60}"
build="${2:-build-fuzz}"

# The "fuzz" preset (CMakePresets.json): clang, everything instrumented.
cmake --preset fuzz -B "$build" -DLIROVAN_FUZZ_SECONDS="$seconds"
cmake --build "$build" --target lirovan-state-fuzzer lirovan-state-seeds
ctest --test-dir "$build" --output-on-failure
