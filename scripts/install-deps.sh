#!/usr/bin/env bash
# Installs every Debian package the build, the tools and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
    # compiler, build, framework
    g++ cmake ninja-build pkg-config ccache
    juce-modules-source juce-modules-source-data
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libxext-dev libxrender-dev libfreetype-dev zlib1g-dev libasound2-dev
    libpng-dev libjpeg-dev libflac-dev libvorbis-dev
    # transforms
    libfftw3-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # a display for window tests (its window manager is built from
    # tests/support/mini-wm.c), and the embedded typeface
    xvfb xauth fonts-liberation2
    # making and checking sound files (lame: MP3 input for the render tool's
    # tests; ffmpeg: MP3 of another encoder, and the decode they are compared with)
    sox lame ffmpeg
    # the README's recipe for many machines, run by the render tool's tests
    parallel
    # loudness measurement (EBU R128 / BS.1770) in the render tool, and an
    # independent 16x resampler its tests check true peaks with
    libebur128-dev libsoxr-dev
    # MP3 decoding (gapless), and A-law, mu-law and 64-bit float WAV, in the
    # render tool
    libmpg123-dev libsndfile1-dev
    # a real third-party host for the plug-in tests (headless Ardour 7)
    ardour
    # the saved-state fuzzer (tests/fuzz): clang and its libFuzzer/sanitizer
    # runtimes, which clang only recommends
    clang libclang-rt-14-dev
    # the format check (scripts/check-format.sh: clang-format on the lines
    # git says have changed)
    clang-format git
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
