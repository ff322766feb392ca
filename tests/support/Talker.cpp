/*
 * Produces a speech-like signal sample by sample: next() moves an envelope toward the current
 * segment's target and sums weighted harmonics at its pitch, while startSegment() switches between
 * voiced stretches and pauses of random length, level and pitch.
 */
#include "Talker.h"

#include <array>
#include <cmath>

namespace testsupport
{
    namespace
    {
        // Index 0 stays zero; harmonic h weighs 1 / (0.5 h² + 0.5), so 1, 0.4 and 0.2 for h = 1, 2
        // and 3.
        const std::array<double, 17> harmonicWeights = [] {
            std::array<double, 17> w {};
            for (int h = 1; h < 17; ++h)
                w[(size_t) h] = 1.0 / (h * h * 0.5 + 0.5);
            return w;
        }();
    }

    Talker::Talker (double sampleRate, std::uint32_t seed)
        : rate (sampleRate), random ((juce::int64) seed)
    {
    }

    float Talker::next() noexcept
    {
        // samplesLeft starts at 0, so the first call opens a segment, and it is voiced because
        // voiced starts false.
        if (--samplesLeft <= 0)
            startSegment();

        // One-pole glide: at 48 kHz each sample closes 0.2 % of the gap to the target.
        envelope += (float) (96.0 / rate) * (target - envelope);
        phase += 2.0 * juce::MathConstants<double>::pi * pitch / rate;
        if (phase > 2.0 * juce::MathConstants<double>::pi)
            phase -= 2.0 * juce::MathConstants<double>::pi;

        // Harmonics up to about 3 kHz, falling off, plus a little hiss;
        // sin (h phase) by the recurrence s[h] = 2 cos (phase) s[h-1] - s[h-2].
        const double twoCos = 2.0 * std::cos (phase);
        double previous = 0.0, current = std::sin (phase), x = 0.0;
        // At 200 Hz the loop stops after h = 14, because 15 × 200 is not below 3000.
        for (int h = 1; h <= 16 && h * pitch < std::min (3000.0, 0.45 * rate); ++h)
        {
            x += current * harmonicWeights[(size_t) h];
            const double next = twoCos * current - previous;
            previous = current;
            current = next;
        }

        const float hiss = 0.0005f * (2.0f * random.nextFloat() - 1.0f);
        return (float) (envelope * 0.4 * x) + hiss;
    }

    void Talker::fill (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
    {
        for (int i = start; i < start + numSamples; ++i)
        {
            const float x = next();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, c == 0 ? x : 0.8f * x);
        }
    }

    void Talker::startSegment() noexcept
    {
        voiced = ! voiced;
        // Voiced stretches last 0.15 to 0.35 s and pauses 0.05 to 0.15 s, always at least one
        // sample.
        samplesLeft = std::max (1, (int) (rate * (voiced ? 0.15 + 0.2 * random.nextDouble() : 0.05 + 0.1 * random.nextDouble())));
        target = voiced ? juce::Decibels::decibelsToGain (-24.0f + 14.0f * random.nextFloat()) : 0.0f;
        pitch = 110.0 + 90.0 * random.nextDouble();
    }
}
