/*
 * Seeded white noise buffers for tests, with the same seed giving the same samples.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace testsupport
{
    // White noise of the given peak level, the same for the same seed.
    inline juce::AudioBuffer<float> noise (int channels, int samples, float level, juce::Random& random)
    {
        juce::AudioBuffer<float> b (channels, samples);
        // Channels are filled one after another from one generator, so the overload taking a
        // Random continues its sequence. nextFloat lies in [0, 1), so samples lie in [-level,
        // level).
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                b.setSample (ch, i, level * (2.0f * random.nextFloat() - 1.0f));
        return b;
    }

    inline juce::AudioBuffer<float> noise (int channels, int samples, float level, int seed)
    {
        juce::Random random (seed);
        return noise (channels, samples, level, random);
    }
}
