#!/usr/bin/env bash
# The test suite under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer, in the Debug build that scripts/sanitize-editor.sh
# makes (JUCE 7.0.5's leak detector is on there too): first the editor
# torture (that script), then every other test of the main test program and
# the host-torture suite. The render tool's tests are left out: in Debug the
# JUCE 7.0.5 prints its version on stderr, which the tool's one-line error
# contract cannot allow, and its FLAC reader shifts negative values.
#
#   scripts/sanitize-address.sh [build-folder]     (default: build-asan)
#   JOBS=2 scripts/sanitize-address.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-asan}"
jobs="${JOBS:-$(nproc)}"

scripts/sanitize-editor.sh "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

start=$(date +%s)
cmake --build "$build" -j "$jobs" --target lirovan-tests lirovan-family-tests lirovan-engine-tests lirovan-torture-tests
built=$(date +%s)

log="$build/suite.log"
status=0
{
    # The engine's, the family kit's and the product's test programs, each in
    # one process (the editor torture ran above), with its own settings folder
    # like every test run.
    for program in lirovan-engine-tests lirovan-family-tests lirovan-tests; do
        settings=$(mktemp -d)
        XDG_CONFIG_HOME="$settings/.config" HOME="$settings" \
            "$build/tests/$program" --gtest_filter='-EditorTorture*' || status=$?
        rm -rf "$settings"
    done
    ctest --test-dir "$build" -R '^torture\.' -j "$jobs" --output-on-failure || status=$?
} > "$log" 2>&1
finished=$(date +%s)
grep -E "Leaked objects detected|ERROR: (Address|Leak)Sanitizer|runtime error:" "$log" && status=1
tail -n 4 "$log"

echo "sanitized suite: build $((built - start)) s, run $((finished - built)) s (JOBS=$jobs); log: $log"
exit "$status"
