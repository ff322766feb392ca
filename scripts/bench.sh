#!/usr/bin/env bash
# Builds and runs the benchmarks, then compares lirovan-render with a peer
# STFT voice processor (ffmpeg's afftdn) on the same ten minutes of stereo
# 48 kHz speech, whole process, start-up and file I/O included.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
command -v ffmpeg >/dev/null || {
    SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get install -y -qq --no-install-recommends ffmpeg
}

cmake --preset bench
cmake --build build-bench --target lirovan-benchmarks lirovan-render

# One core, as a host would give one instance.
taskset -c 0 build-bench/lirovan-benchmarks "$@"

work="build-bench/bench"
mkdir -p "$work"
speech="$work/speech-10min-stereo.wav"
if [[ ! -f "$speech" ]]; then
    # The demo voice, repeated to ten minutes, as 16-bit stereo.
    sox demo/demo-voice.flac -b 16 -c 2 "$speech" repeat 22 trim 0 600
fi

seconds() { local start=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $start" | bc; }

echo
echo "--- whole process on ten minutes of stereo 48 kHz speech (one core) ---"
peer=$(seconds taskset -c 0 ffmpeg -nostdin -y -i "$speech" -af afftdn "$work/peer.wav")
ours=$(seconds taskset -c 0 build-bench/lirovan-render "$speech" "$work/ours.wav")
printf 'ffmpeg -af afftdn: %6.2f s (%4.0f x real time)\n' "$peer" "$(echo "600 / $peer" | bc -l)"
printf 'lirovan-render:    %6.2f s (%4.0f x real time)\n' "$ours" "$(echo "600 / $ours" | bc -l)"
printf 'lirovan-render is %.1f x faster (target >= 5)\n' "$(echo "$peer / $ours" | bc -l)"
