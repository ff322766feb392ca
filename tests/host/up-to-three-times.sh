#!/bin/sh
# Runs a host test up to three times and passes on the first success.
# Ardour's headless export is not always sample-exact when the machine is
# busy (now and then its output starts 16 samples late); a real fault in the
# plug-in fails every attempt. Exit 77 (skipped) is passed on at once.
for attempt in 1 2 3; do
    "$@"
    status=$?
    if [ "$status" -eq 0 ] || [ "$status" -eq 77 ]; then
        exit "$status"
    fi
    echo "attempt $attempt failed (status $status)"
done
exit "$status"
