#!/bin/sh
# Runs a command on a private virtual display with a small window manager:
# putting a window on a bare Xvfb desktop fails without one.
set -e
exec xvfb-run --auto-servernum --server-args="-screen 0 1920x1280x24" \
    sh -c 'twm >/dev/null 2>&1 & sleep 1; exec "$@"' sh "$@"
