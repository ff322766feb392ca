#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>

namespace rtcheck
{
    // Speech-like input: syllables of a harmonic voice (most of its power
    // below 4 kHz, so the engine learns it) at varying levels, with short
    // pauses of faint noise between them.
    class Talker
    {
    public:
        explicit Talker (double sampleRate, std::uint32_t seed = 1) : rate (sampleRate), random ((juce::int64) seed) {}

        float next() noexcept
        {
            if (--samplesLeft <= 0)
                startSegment();

            envelope += 0.002f * (target - envelope);
            phase += 2.0 * juce::MathConstants<double>::pi * pitch / rate;
            if (phase > 2.0 * juce::MathConstants<double>::pi)
                phase -= 2.0 * juce::MathConstants<double>::pi;

            double x = 0.0;
            for (int h = 1; h <= 12; ++h)
                x += std::sin (h * phase) / (h * h * 0.5 + 0.5);

            const float hiss = 0.0005f * (2.0f * random.nextFloat() - 1.0f);
            return (float) (envelope * 0.4 * x) + hiss;
        }

        void fill (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const float x = next();
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample (c, i, c == 0 ? x : 0.8f * x);
            }
        }

    private:
        void startSegment() noexcept
        {
            voiced = ! voiced;
            samplesLeft = (int) (rate * (voiced ? 0.15 + 0.2 * random.nextDouble() : 0.05 + 0.1 * random.nextDouble()));
            target = voiced ? juce::Decibels::decibelsToGain (-30.0f + 18.0f * random.nextFloat()) : 0.0f;
            pitch = 110.0 + 90.0 * random.nextDouble();
        }

        double rate;
        juce::Random random;
        double phase = 0.0, pitch = 150.0;
        float envelope = 0.0f, target = 0.0f;
        int samplesLeft = 0;
        bool voiced = false;
    };

    inline juce::AudioProcessor::BusesLayout layoutFor (int channels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    }
}
