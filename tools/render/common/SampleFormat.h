#pragma once

#include <juce_core/juce_core.h>

namespace lirovan::render
{
    enum class SampleFormat { same, int16, int24, float32 };

    // The name --format takes and the summary shows.
    juce::String sampleFormatName (SampleFormat);
}
