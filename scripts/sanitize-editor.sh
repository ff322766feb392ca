#!/usr/bin/env bash
# Builds the test program in a Debug build with
# AddressSanitizer (which includes LeakSanitizer) and UndefinedBehaviorSanitizer,
# then runs the editor torture (the window opened and closed a hundred times
# while audio and state threads run, headless and on a virtual display).
# Debug also switches on JUCE 7.0.5's own leak detector; its report fails
# the run like any sanitizer report does.
#
#   scripts/sanitize-editor.sh [build-folder]     (default: build-asan)
#   JOBS=2 scripts/sanitize-editor.sh             (parallel compile jobs; default: all cores)
#
# It prints how long the build and the run took.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-asan}"
jobs="${JOBS:-$(nproc)}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

start=$(date +%s)
# The "asan" preset (CMakePresets.json) holds the flags.
cmake --preset asan -B "$build" > /dev/null

cmake --build "$build" -j "$jobs" --target lirovan-tests lirovan-family-tests
built=$(date +%s)

# A sanitizer report ends the test program with an error; JUCE 7.0.5's
# leak detector only prints its report (at exit), so the output is searched.
log="$build/editor-torture.log"
status=0
ctest --test-dir "$build" -R '^EditorTorture' --output-on-failure -V > "$log" 2>&1 || status=$?
finished=$(date +%s)
grep -E "Leaked objects detected|ERROR: (Address|Leak)Sanitizer|runtime error:" "$log" && status=1
tail -n 4 "$log"

echo "sanitized editor torture: build $((built - start)) s, run $((finished - built)) s (JOBS=$jobs); log: $log"
exit "$status"
