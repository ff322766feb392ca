#!/bin/sh
# Runs a command on a private virtual display with a small window manager:
# putting a window on a bare Xvfb desktop fails without one. twm places new
# windows itself (by default it waits for a click to place one).
set -e
rc=$(mktemp)
trap 'rm -f "$rc"' EXIT
printf 'RandomPlacement\nNoGrabServer\n' > "$rc"
xvfb-run --auto-servernum --server-args="-screen 0 1920x1280x24" \
    sh -c 'twm -f "$0" >/dev/null 2>&1 & sleep 1; exec "$@"' "$rc" "$@"
