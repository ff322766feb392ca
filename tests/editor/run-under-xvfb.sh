#!/bin/sh
# Runs a command on a private virtual display with a window manager:
#
#   run-under-xvfb.sh WINDOW-MANAGER COMMAND [ARGS...]
#
# JUCE 7.0.5's windows need one (it creates the atoms they use). The window
# manager returns once it manages the display, or fails with its reason; the
# command runs only after that. The server uses its built-in fonts only and
# keeps its state when the last client leaves (-noreset), so nothing depends
# on the X fonts or the locale of the machine.
set -e
[ $# -ge 2 ] || { echo "usage: $0 WINDOW-MANAGER COMMAND [ARGS...]" >&2; exit 2; }
exec xvfb-run --auto-servernum --server-args="-screen 0 1920x1280x24 -noreset -fp built-ins" \
    sh -c '"$0" || { echo "run-under-xvfb.sh: the window manager did not start on the virtual display" >&2; exit 1; }
           exec "$@"' "$@"
