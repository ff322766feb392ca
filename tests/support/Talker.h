#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace testsupport
{
    // Speech-like test signal: syllables of a harmonic voice with most of its
    // power below 4 kHz (so the engine learns it), varying in level and
    // pitch, with short pauses of faint noise between them.
    class Talker
    {
    public:
        explicit Talker (double sampleRate, std::uint32_t seed = 1);
        float next() noexcept;
        // Channel c gets the voice scaled a little differently, so the two
        // channels are not the same.
        void fill (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept;
        void fill (juce::AudioBuffer<float>& buffer, int numSamples) noexcept { fill (buffer, 0, numSamples); }

    private:
        void startSegment() noexcept;

        double rate;
        juce::Random random;
        double phase = 0.0, pitch = 150.0;
        float envelope = 0.0f, target = 0.0f;
        int samplesLeft = 0;
        bool voiced = false;
    };
}
