#!/usr/bin/env bash
# The stand-alone app started where it cannot open its window: whatever it is
# asked, it says that it needs a display and exits with 1 (no crash, no hang).
#
#   check-standalone-without-display.sh APP
set -uo pipefail

app=$1
status=0

# DISPLAY as given to the app ("-" for unset), its arguments, and the reason
# the message must give.
cases=(
    "-|--help|DISPLAY is not set"
    "-||DISPLAY is not set"
    "|--help|DISPLAY is not set"
    ":4321||cannot open display \":4321\""
    ":4321|--help|cannot open display \":4321\""
)

for entry in "${cases[@]}"; do
    IFS='|' read -r display args reason <<<"$entry"
    if [[ $display == - ]]; then
        env=(env -u DISPLAY)
    else
        env=(env "DISPLAY=$display")
    fi
    # shellcheck disable=SC2086 # the arguments are split on purpose
    output=$(timeout 30 "${env[@]}" "$app" $args 2>&1)
    code=$?
    expected="DA Lirovan: the stand-alone application needs a display to open its window on ($reason)"
    if [[ $code -ne 1 || $output != "$expected" ]]; then
        echo "DISPLAY=$display, arguments '$args': exit $code, said: $output"
        echo "  wanted exit 1 and: $expected"
        status=1
    else
        echo "DISPLAY=$display, arguments '$args': exit 1, $reason"
    fi
done
exit "$status"
