#!/usr/bin/env bash
# The window's cost at rest: runs the stand-alone app on a private virtual
# display, without audio (no sound device is needed), at window scales 1 and
# 2, and prints the share of one core the whole process takes over ten
# seconds with nothing happening (user + system time from /proc).
#
#   scripts/bench-window.sh            builds and measures build/'s app
#   scripts/bench-window.sh APP        measures another build of the app
#
# On an otherwise idle machine like CI's (8 cores, Xvfb) it measures
# 2.7-2.9 % of a core at scale 1 and 2.2-2.3 % at scale 2, the figures the README
# gives; other work on the machine raises both. At rest the window does next
# to nothing but wake up for its timers (JUCE 7.0.5's Linux window has a
# vblank timer of its own as well).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BENCH_WINDOW_SECONDS:-10}

if [[ -z ${BENCH_WINDOW_ON_DISPLAY:-} ]]; then
    # The virtual display needs the tests' window manager, from build/ even
    # when another build's app is measured.
    targets=(lirovan-mini-wm)
    [[ $# -eq 0 ]] && targets+=(Lirovan_Standalone)
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
    [[ -f build/build.ninja ]] || cmake --preset release >/dev/null
    cmake --build build --target "${targets[@]}" >/dev/null
    app=$(realpath "${1:-build/Lirovan_artefacts/Release/Standalone/DA Lirovan}")
    [[ -x $app ]] || { echo "bench-window: no app at $app" >&2; exit 1; }
    export BENCH_WINDOW_ON_DISPLAY=1
    exec tests/editor/run-under-xvfb.sh build/tests/support/lirovan-mini-wm "$0" "$app"
fi

app=$1
name="DA Lirovan" # the window's title, whatever the file is called
ticks=$(getconf CLK_TCK)

# utime + stime of a process, in clock ticks. The command name in
# /proc/PID/stat may hold spaces, so the fields are counted after its ")".
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

measure() {
    local scale=$1 home pid id width t0 t1 s0 s1
    home=$(mktemp -d)
    mkdir -p "$home/config/Tolskaren"
    # The family settings file, as JUCE 7.0.5 writes it.
    cat > "$home/config/Tolskaren/Plugins.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="scale" val="$scale"/>
</PROPERTIES>
EOF
    HOME=$home XDG_CONFIG_HOME=$home/config "$app" >"$home/app.log" 2>&1 &
    pid=$!

    for _ in $(seq 200); do
        xwininfo -root -tree 2>/dev/null | grep -q "\"$name\"" && break
        sleep 0.1
    done
    if ! xwininfo -root -tree 2>/dev/null | grep -q "\"$name\""; then
        echo "bench-window: the window did not open at scale $scale" >&2
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
    sleep 3 # let it settle: fonts, first paints, the device scan

    id=$(xwininfo -root -tree | grep "\"$name\"" | head -1 | awk '{ print $1 }')
    width=$(xwininfo -id "$id" | awk '/Width:/ { print $2 }')
    t0=$(cpu_ticks "$pid"); s0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(cpu_ticks "$pid"); s1=$(date +%s.%N)

    kill "$pid"
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"

    awk -v t="$((t1 - t0))" -v hz="$ticks" -v s0="$s0" -v s1="$s1" -v sc="$scale" -v w="$width" \
        'BEGIN { printf "scale %s (window %s px wide): %5.1f %% of a core at rest\n", sc, w, 100 * t / hz / (s1 - s0) }'
}

echo "--- $app, at rest, no audio, ${seconds} s each ---"
# Other work on the machine inflates these figures (scheduling costs grow).
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
measure 1
measure 2
echo "idle machine like CI's: 2.7-2.9 % at scale 1, 2.2-2.3 % at scale 2"
