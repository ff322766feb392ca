#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs it where hosts look
# (~/.vst3, ~/.lv2) and renders the demo voice through it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build build

artefacts="build/Lirovan_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/DA Lirovan.vst3" "$HOME/.lv2/DA Lirovan.lv2"
cp -R "$artefacts/VST3/DA Lirovan.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/DA Lirovan.lv2" "$HOME/.lv2/"
mkdir -p "$HOME/.local/bin"
cp "$artefacts/Standalone/DA Lirovan" "$HOME/.local/bin/"
echo "Installed: $HOME/.vst3/DA Lirovan.vst3, $HOME/.lv2/DA Lirovan.lv2 and $HOME/.local/bin/DA Lirovan"

output="build/demo-voice-lirovan.wav"
build/lirovan-render --plugin "$HOME/.vst3/DA Lirovan.vst3" demo/demo-voice.flac "$output"
echo "Rendered the demo voice: $(pwd)/$output"
