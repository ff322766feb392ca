#!/usr/bin/env bash
# Plays a voice through the built plug-in in Ardour 7 (Debian's "ardour"),
# headless, and checks Ardour's export against lirovan-render's output for
# the same settings.
#
#   run-in-ardour.sh vst3|lv2 CHANNELS BUNDLE RENDER COMPARE VOICE [ID=VALUE INDEX=NORMALISED]...
#
# CHANNELS is the track's width (1 or 2); BUNDLE the built .vst3 or .lv2
# bundle; RENDER and COMPARE the lirovan-render and lirovan-host-compare
# programs; VOICE a sound file with at least 16 s of voice. Each setting is
# given twice: as lirovan-render takes it (ID=VALUE in the parameter's own
# units) and as Ardour takes it (the parameter's index and its normalised
# value), e.g. amount=100 0=1.0.
#
# How it works:
# - Everything happens under a temporary HOME (with XDG folders inside it):
#   the bundle is copied to ~/.vst3 or ~/.lv2 there, where Ardour looks, and
#   Ardour's configuration, plug-in cache and the plug-in's own settings go
#   there too. The copy is dated ten seconds back: Ardour's VST3 cache counts
#   as stale when it is not newer than the bundle, so a cache written in the
#   same second as the bundle would be ignored.
# - A VST3 must be in Ardour's cache before a session can use it:
#   ardour-vst3-scanner indexes the copied bundle. An LV2 is found directly.
# - make-session.lua (run by ardour7-lua, Ardour's headless Lua interpreter,
#   with the dummy audio backend) makes a session with one track of the
#   given width and the plug-in on it, and writes the voice into the session
#   file, since Ardour's Lua has no headless import; the voice's files go to
#   the session's audio folder.
# - ardour7-export renders the session range through the master bus into a
#   32-bit float WAV. Its exit status at teardown is not to be trusted, so
#   the exported file is judged instead.
# - Ardour compensates the plug-in's latency on export: the export lines up
#   with the timeline. But before the first exported sample Ardour runs its
#   export pre-roll (2 s of silence by default) and the latency pre-roll
#   (the 4096 samples the plug-in reports) through the plug-in. That shifts
#   the plug-in's 1024-sample frame grid, on which what it learns from the
#   voice depends; lirovan-render gets the same silence before the voice, so
#   both run the same frames, and the comparison allows for that offset.
# - lirovan-host-compare checks the alignment (exactly that offset), the
#   difference, and that the plug-in did change the sound. Ardour's export
#   of the LV2 is bit for bit what lirovan-render makes (limit -90 dB); that
#   of the VST3 differs by -56 to -68 dB from it (limit -50 dB), the same
#   from run to run and with every setting, exact for the first second and
#   a half and then in some stretches of the voice only. Block sizes (the
#   plug-in's output does not depend on them), the settings' timing and the
#   frame grid were ruled out; what remains is how Ardour drives a VST3.
#   A wrong frame grid alone gives about -45 dB, a wrong setting far more.
#
# A mono track in Ardour runs the plug-in in its stereo layout (JUCE's VST3
# and LV2 both offer stereo to Ardour) with the voice on both inputs, and
# Ardour sends the track's first channel to the master's left input only;
# the render runs the mono layout, whose output equals either channel of
# the stereo layout fed the same voice twice. The left master channel is
# compared.
#
# Exits 77 (skipped) when Ardour is not installed. Set
# LIROVAN_KEEP_HOST_TEST=1 to keep the work folder.
set -uo pipefail

if (($# < 6)); then
    sed -n '2,12p' "$0" >&2
    exit 2
fi

format=$1 channels=$2 bundle=$3 render=$4 compare=$5 voice=$6
shift 6
renderSettings=() ardourSettings=()
for setting in "$@"; do
    if [[ $setting =~ ^[0-9]+= ]]; then ardourSettings+=("$setting"); else renderSettings+=(--set "$setting"); fi
done

here=$(cd "$(dirname "$0")" && pwd)
ardourLibs=/usr/lib/ardour7
for tool in ardour7-lua ardour7-export sox; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lirovan-ardour.XXXXXX")
if [[ -z ${LIROVAN_KEEP_HOST_TEST:-} ]]; then
    trap 'rm -rf "$work"' EXIT
else
    echo "work folder: $work"
fi

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
unset DISPLAY WAYLAND_DISPLAY LV2_PATH VST3_PATH
mkdir -p "$HOME"

case $format in
    vst3) folder="$HOME/.vst3" type=VST3 limit=-50 ;;
    lv2) folder="$HOME/.lv2" type=LV2 limit=-90 ;;
    *) echo "unknown format $format" >&2; exit 2 ;;
esac
mkdir -p "$folder"
cp -R "$bundle" "$folder/"
copied="$folder/$(basename "$bundle")"
find "$copied" -exec touch -h -d "@$(($(date +%s) - 10))" {} +

if [[ $format == vst3 ]]; then
    if ! LD_LIBRARY_PATH="$ardourLibs" "$ardourLibs/ardour-vst3-scanner" "$copied" > "$work/scan.log" 2>&1; then
        cat "$work/scan.log"
        echo "FAIL: Ardour's VST3 scanner cannot load the bundle"
        exit 1
    fi
fi

# The voice: 6 s, one file per channel (the right one another stretch of
# the voice, 3 dB down, so that the channels differ), 32-bit float at 48 kHz.
samples=288000
sox "$voice" -r 48000 -c 1 -e floating-point -b 32 "$work/voice-1.wav" trim 0 ${samples}s remix 1 || exit 1
files=(voice-1.wav)
if ((channels == 2)); then
    sox "$voice" -r 48000 -c 1 -e floating-point -b 32 "$work/voice-2.wav" trim 480000s ${samples}s remix 1 gain -3 || exit 1
    sox -M "$work/voice-1.wav" "$work/voice-2.wav" "$work/voice.wav" || exit 1
    files+=(voice-2.wav)
else
    cp "$work/voice-1.wav" "$work/voice.wav"
fi

# The session folder has the session's name: Ardour keeps its audio in
# interchange/<folder name>/audiofiles and stops for good (without exiting)
# when it finds more than one folder in interchange/.
session="$work/lirovan"
timeout 120 ardour7-lua "$here/make-session.lua" "$session" lirovan "$type" "$channels" "$samples" "${files[@]}" \
    "${ardourSettings[@]}" > "$work/session.log" 2>&1
grep -E "^(plugin|latency|export-preroll|session)=" "$work/session.log"
latency=$(sed -n 's/^latency=//p' "$work/session.log")
preroll=$(sed -n 's/^export-preroll=//p' "$work/session.log")
if [[ -z $latency || -z $preroll || ! -f "$session/lirovan.ardour" ]]; then
    cat "$work/session.log"
    echo "FAIL: Ardour could not make the session with the plug-in"
    exit 1
fi
audio="$session/interchange/lirovan/audiofiles"
mkdir -p "$audio"
for f in "${files[@]}"; do cp "$work/$f" "$audio/"; done

timeout 120 ardour7-export -b float -o "$work/ardour.wav" "$session" lirovan > "$work/export.log" 2>&1
echo "ardour7-export exit status $? (not relied on)"
if [[ ! -s "$work/ardour.wav" ]]; then
    cat "$work/export.log"
    echo "FAIL: Ardour exported nothing"
    exit 1
fi

# The same silence before the voice as the plug-in got in Ardour.
leadIn=$(awk -v s="$preroll" -v l="$latency" 'BEGIN { printf "%d", s * 48000 + l }')
sox -n -r 48000 -c "$channels" -e floating-point -b 32 "$work/silence.wav" trim 0 "${leadIn}s" || exit 1
sox "$work/silence.wav" "$work/voice.wav" "$work/render-in.wav" || exit 1
vst3=$bundle
[[ $format == lv2 ]] && vst3=${LIROVAN_VST3_BUNDLE:?"LIROVAN_VST3_BUNDLE must name the VST3 bundle for lirovan-render"}
"$render" --plugin "$vst3" --format float32 "${renderSettings[@]}" "$work/render-in.wav" "$work/render.wav" || exit 1

"$compare" "$work/ardour.wav" "$work/render.wav" "$work/voice.wav" "$leadIn" "$limit" "$channels"
