#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lirovan::render
{
    // JUCE 7.0.5's MP3 decoder, compiled for this tool alone (see the .cpp file).
    std::unique_ptr<juce::AudioFormat> makeMp3Format();
}
