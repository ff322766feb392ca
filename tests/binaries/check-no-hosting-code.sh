#!/usr/bin/env bash
# The shipped plug-in binaries hold no plug-in hosting code: neither their
# symbol tables (nm) nor their type names (strings) name JUCE's VST3 hosting
# or its format manager.
#
#   check-no-hosting-code.sh BINARY...
set -euo pipefail

pattern='VST3PluginFormat|VST3PluginInstance|AudioPluginFormatManager'
status=0
for binary in "$@"; do
    if [[ ! -f $binary ]]; then
        echo "no such binary: $binary"
        status=1
        continue
    fi
    symbols=$(nm -C "$binary" | grep -cE "$pattern" || true)
    names=$(strings "$binary" | grep -cE "$pattern" || true)
    echo "$(basename "$binary"): $symbols hosting symbols, $names hosting names"
    if (( symbols + names > 0 )); then
        nm -C "$binary" | grep -E "$pattern" | head -n 5
        strings "$binary" | grep -E "$pattern" | head -n 5
        status=1
    fi
done
exit "$status"
