#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace rendertest
{
    // The true peak in dB over the channels, read by another resampler than
    // the tool's (libsoxr at its very high quality, 16x), with silence
    // before and after: a second opinion for the tool's own readings.
    double referenceTruePeakDb (const juce::AudioBuffer<float>& samples);
}
