#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lirovan::render
{
    // Where the render loop puts the part of each block the output keeps.
    class AudioSink
    {
    public:
        virtual ~AudioSink() = default;
        virtual void write (const juce::AudioBuffer<float>& source, int start, int count) = 0;
    };
}
