#!/usr/bin/env bash
# Builds and runs the benchmarks, then measures lirovan-render as a user runs
# it (whole process, start-up and file I/O included, not pinned to a core):
#   - one pass against a peer STFT voice processor (ffmpeg's afftdn) on the
#     same ten minutes of stereo 48 kHz speech, alternating, best of three;
#   - --learn-first against one pass;
#   - a batch of 8 files with --jobs 8 against --jobs 1 (BENCH_BATCH=0 skips it);
#   - peak memory at ten and thirty minutes.
# Arguments go to the micro-benchmarks (e.g. --benchmark_filter=weigher).
# BENCH_RENDER=PATH measures another build's lirovan-render (with its own
# bundle) instead of this one's, e.g. to compare before and after a change.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
need=()
command -v ffmpeg >/dev/null || need+=(ffmpeg)
[[ -x /usr/bin/time ]] || need+=(time)
if [[ ${#need[@]} -gt 0 ]]; then
    SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake --preset bench
cmake --build build-bench --target lirovan-benchmarks lirovan-render

# One core, as a host would give one instance.
taskset -c 0 build-bench/lirovan-benchmarks "$@"

render=${BENCH_RENDER:-build-bench/lirovan-render}
work="build-bench/bench"
mkdir -p "$work"
# The demo voice, repeated to the length, as 16-bit stereo.
speech() { # seconds file
    [[ -f "$2" ]] || sox demo/demo-voice.flac -b 16 -c 2 "$2" repeat $(( $1 / 27 + 1 )) trim 0 "$1"
}
speech10="$work/speech-10min-stereo.wav"
speech 600 "$speech10"

seconds() { local start=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $start" | bc; }
least() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { echo "$1 / $2" | bc -l; }

echo
echo "--- whole process on ten minutes of stereo 48 kHz speech (not pinned; alternating, best of three) ---"
peer=(); ours=(); learn=()
for round in 1 2 3; do
    peer+=("$(seconds ffmpeg -nostdin -y -i "$speech10" -af afftdn "$work/peer.wav")")
    ours+=("$(seconds "$render" "$speech10" "$work/ours.wav")")
    learn+=("$(seconds "$render" --learn-first "$speech10" "$work/ours-learned.wav")")
done
peer=$(least "${peer[@]}"); ours=$(least "${ours[@]}"); learn=$(least "${learn[@]}")
printf 'ffmpeg -af afftdn:           %6.2f s (%4.0f x real time)\n' "$peer" "$(ratio 600 "$peer")"
printf 'lirovan-render:              %6.2f s (%4.0f x real time)\n' "$ours" "$(ratio 600 "$ours")"
printf 'lirovan-render --learn-first: %5.2f s (%4.0f x real time)\n' "$learn" "$(ratio 600 "$learn")"
printf 'one pass is %.1f x faster than ffmpeg (target >= 5)\n' "$(ratio "$peer" "$ours")"
printf -- '--learn-first takes %.2f x one pass (target <= 1.6)\n' "$(ratio "$learn" "$ours")"

if [[ "${BENCH_BATCH:-1}" != 0 ]]; then
    echo
    echo "--- a batch of 8 files of two minutes each, --jobs 8 against --jobs 1 (best of two) ---"
    batch="$work/batch"
    mkdir -p "$batch/in"
    speech 120 "$work/speech-2min-stereo.wav"
    for i in 1 2 3 4 5 6 7 8; do cp -n "$work/speech-2min-stereo.wav" "$batch/in/episode-$i.wav"; done
    one=(); eight=()
    for round in 1 2; do
        for jobs in 1 8; do
            rm -rf "$batch/out"; mkdir -p "$batch/out"
            t=$(seconds "$render" --quiet --jobs "$jobs" --out-dir "$batch/out" "$batch"/in/*.wav)
            [[ $jobs == 1 ]] && one+=("$t") || eight+=("$t")
        done
    done
    one=$(least "${one[@]}"); eight=$(least "${eight[@]}")
    printf -- '--jobs 1: %6.2f s   --jobs 8: %6.2f s   on %d cores\n' "$one" "$eight" "$(nproc)"
    printf -- '--jobs 8 gives %.1f x the throughput of --jobs 1 (target >= 6 on 8 cores)\n' "$(ratio "$one" "$eight")"

    # For scale: what this machine gives any eight independent CPU-bound
    # processes at once (a virtual machine's cores may be shared); a batch
    # cannot scale better than that.
    hashes() { for k in 1 2 3 4; do sha256sum "$work/speech-2min-stereo.wav" >/dev/null; done; }
    serially() { for i in 1 2 3 4 5 6 7 8; do hashes; done; }
    together() { for i in 1 2 3 4 5 6 7 8; do hashes & done; wait; }
    alone=(); side=()
    for round in 1 2; do alone+=("$(seconds serially)"); side+=("$(seconds together)"); done
    printf 'this machine: eight hashing processes at once give %.1f x one after another\n' \
        "$(ratio "$(least "${alone[@]}")" "$(least "${side[@]}")")"
fi

echo
echo "--- peak memory (maximum resident set size), flat in the file's length ---"
speech10_rss=$(/usr/bin/time -f %M "$render" "$speech10" "$work/ours.wav" 2>&1 >/dev/null | tail -1)
speech30="$work/speech-30min-stereo.wav"
speech 1800 "$speech30"
speech30_rss=$(/usr/bin/time -f %M "$render" "$speech30" "$work/ours-30.wav" 2>&1 >/dev/null | tail -1)
rm -f "$work/ours-30.wav"
printf 'ten minutes:    %6.1f MB\n' "$(echo "$speech10_rss / 1024" | bc -l)"
printf 'thirty minutes: %6.1f MB\n' "$(echo "$speech30_rss / 1024" | bc -l)"
