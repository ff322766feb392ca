#include "Loudness.h"
#include "TruePeak16x.h"
#include "TruePeakLimiter.h"

#include "ReferencePeak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace lirovan::render;

namespace
{
    constexpr double pi = 3.14159265358979323846;

    double toDb (double level) { return 20.0 * std::log10 (level); }

    // Quiet voice-band tones with 10 ms bursts of full-band noise, the
    // first at the very start: what under-reads at 4x and what a limiter
    // must meet without warning.
    juce::AudioBuffer<float> tonesWithBursts (int channels, int length, double rate, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        juce::AudioBuffer<float> b (channels, length);
        const int burst = (int) (0.01 * rate);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
            {
                const bool inBurst = i % (int) (0.7 * rate) < burst;
                b.setSample (c, i, inBurst ? (c == 0 ? 1.0f : 0.6f) * noise (random) : (float) (0.05 * std::sin (2.0 * pi * 220.0 * (c + 1) * i / rate)));
            }
        return b;
    }

    // Runs the limiter over `in` in blocks of the sizes drawn from `blockSeed`.
    juce::AudioBuffer<float> limit (const juce::AudioBuffer<float>& in, double rate, float ceiling, unsigned blockSeed,
                                    TruePeakLimiter::Figures* figures = nullptr)
    {
        const int channels = in.getNumChannels(), length = in.getNumSamples();
        TruePeakLimiter limiter (channels, rate, ceiling);
        juce::AudioBuffer<float> out (channels, length), block (channels, 5000);
        std::mt19937 sizes (blockSeed);
        int written = 0;
        const auto take = [&] (int n) {
            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, written, block, c, 0, n);
            written += n;
        };
        for (int done = 0; done < length;)
        {
            const int n = std::min (length - done, 1 + (int) (sizes() % 4096));
            const float* inputs[2] { in.getReadPointer (0, done), in.getReadPointer (channels - 1, done) };
            take (limiter.process (inputs, n, block.getArrayOfWritePointers()));
            done += n;
        }
        take (limiter.finish (block.getArrayOfWritePointers()));
        EXPECT_EQ (written, length);
        if (figures != nullptr)
            *figures = limiter.figures();
        return out;
    }

    float fineTruePeak (const juce::AudioBuffer<float>& b)
    {
        float peak = 0.0f;
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            TruePeak16xMeter meter;
            meter.add (b.getReadPointer (c), b.getNumSamples());
            peak = std::max (peak, meter.peak());
        }
        return peak;
    }
}

TEST (TruePeak16x, ReadsThePeakBetweenSamplesUpToTheTopOfTheBand)
{
    // Sines of amplitude 0.5 (-6.02 dB), faded in and out over 50 ms so that
    // their edges do not ring: the true peak is the amplitude, also close to
    // half the sample rate with the samples off the crests. A ceiling holds
    // to the higher of the fine and the 4x reading.
    struct Case
    {
        double rate, frequency, phase;
    };
    for (const auto& c : { Case { 48000.0, 1000.0, 0.3 }, Case { 48000.0, 12000.0, pi / 4.0 }, Case { 44100.0, 19000.0, 0.4 },
                           Case { 22050.0, 9800.0, 1.1 }, Case { 44100.0, 20000.0, 0.2 } })
    {
        const int length = (int) c.rate, fade = (int) (0.05 * c.rate);
        std::vector<float> samples ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            const double edge = std::min (1.0, std::min (i, length - 1 - i) / (double) fade);
            samples[(size_t) i] = (float) (0.5 * (0.5 - 0.5 * std::cos (pi * edge)) * std::sin (2.0 * pi * c.frequency * i / c.rate + c.phase));
        }
        LoudnessMeter meter (1, c.rate);
        const float* channels[] { samples.data() };
        meter.add (channels, length);
        const auto f = meter.figures();
        EXPECT_NEAR (f.truePeak16xDbtp, toDb (0.5), 0.03) << c.frequency << " Hz at " << c.rate;
        EXPECT_EQ (f.highestTruePeakDbtp(), std::max (f.truePeakDbtp, f.truePeak16xDbtp));
    }
}

TEST (TruePeak16x, PassingOverQuietStretchesNeverMissesAPeak)
{
    // The meter skips the interpolation where the samples around cannot
    // reach the peak so far; fed in blocks of any size it must read what
    // every point interpolated reads, and what another resampler reads on
    // band-limited bursts.
    const double rate = 44100.0;
    const int length = 3 * 44100;

    // Bursts; and a click of 0.9 followed a second later by a tone whose
    // samples stay at 0.71 while its crests between them reach 1.
    const auto bursts = tonesWithBursts (1, length, rate, 7);
    juce::AudioBuffer<float> clickThenTone (1, length);
    clickThenTone.clear();
    clickThenTone.setSample (0, 1000, 0.9f);
    for (int i = 0; i < 2000; ++i)
        clickThenTone.setSample (0, 50000 + i, (float) std::sin (pi / 2.0 * i + pi / 4.0));

    const juce::AudioBuffer<float>* signals[] { &bursts, &clickThenTone };
    for (const auto* signal : signals)
    {
        std::vector<float> padded ((size_t) length + 2 * truePeak16x::reach + 64, 0.0f);
        std::copy_n (signal->getReadPointer (0), length, padded.begin() + truePeak16x::reach);
        std::vector<float> peaks (padded.size());
        const int frames = (int) padded.size() - 2 * truePeak16x::reach;
        const float everyPoint = truePeak16x::framePeaks (padded.data() + truePeak16x::reach, frames, 0.0f, peaks.data());

        for (unsigned seed : { 1u, 2u, 3u })
        {
            TruePeak16xMeter meter;
            std::mt19937 sizes (seed);
            for (int done = 0; done < length;)
            {
                const int n = std::min (length - done, (int) (sizes() % 9000));
                meter.add (signal->getReadPointer (0, done), n);
                done += n;
            }
            EXPECT_EQ (meter.peak(), everyPoint) << seed;
        }
    }

    // A tone's crests between samples, shared by every resampler.
    juce::AudioBuffer<float> tones (1, length);
    for (int i = 0; i < length; ++i)
        tones.setSample (0, i, (float) (0.3 * std::sin (2.0 * pi * 5100.0 * i / rate + 0.5) + 0.2 * std::sin (2.0 * pi * 13333.0 * i / rate) * std::sin (pi * i / length)));
    EXPECT_NEAR (toDb (fineTruePeak (tones)), rendertest::referenceTruePeakDb (tones), 0.02);
}

TEST (TruePeakLimiter, HoldsTheCeilingWithOneGainAndLeavesTheRestAlone)
{
    const double rate = 44100.0;
    const int length = 3 * 44100;
    const float ceiling = 0.5f; // -6 dB: the bursts go 8 dB over it
    const auto in = tonesWithBursts (2, length, rate, 11);

    TruePeakLimiter::Figures figures;
    const auto out = limit (in, rate, ceiling, 1, &figures);

    // At the ceiling, within what the gain's own movement adds between the samples.
    EXPECT_LE (toDb (fineTruePeak (out)), toDb (ceiling) + 0.05);
    EXPECT_GT (toDb (fineTruePeak (out)), toDb (ceiling) - 0.5);

    // Far from the bursts the samples are untouched; inside them both
    // channels go down together.
    // The gain is back at 1 within 0.3 s of a burst, and leaves it 3 ms before the next.
    const int burstEvery = (int) (0.7 * rate), quietFrom = (int) (0.3 * rate), quietTo = burstEvery - (int) (0.003 * rate) - 1;
    int untouched = 0, sameGain = 0, limited = 0;
    for (int i = 0; i < length; ++i)
    {
        const int phase = i % burstEvery;
        if (phase > quietFrom && phase < quietTo)
            untouched += out.getSample (0, i) == in.getSample (0, i) && out.getSample (1, i) == in.getSample (1, i) ? 0 : 1;
        if (std::abs (in.getSample (0, i)) > 0.1f && std::abs (in.getSample (1, i)) > 0.1f && out.getSample (0, i) != in.getSample (0, i))
        {
            ++limited;
            const double left = out.getSample (0, i) / in.getSample (0, i), right = out.getSample (1, i) / in.getSample (1, i);
            sameGain += std::abs (left - right) < 1e-6 ? 1 : 0;
        }
    }
    EXPECT_EQ (untouched, 0); // frames changed where nothing was near
    EXPECT_GT (limited, 1000);
    EXPECT_EQ (sameGain, limited);

    EXPECT_GT (figures.largestReductionDb, 6.0);
    EXPECT_LT (figures.largestReductionDb, 20.0);
    EXPECT_GT (figures.meanReductionDb, 0.0);
    EXPECT_LT (figures.meanReductionDb, figures.largestReductionDb);
    EXPECT_GT (figures.secondsAbove1Db, 5 * 0.01);
    EXPECT_LT (figures.secondsAbove1Db, 5 * 0.4);

    // Blocks of other sizes give the same samples.
    const auto again = limit (in, rate, ceiling, 99);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (again.getSample (c, i), out.getSample (c, i)) << c << " " << i;
}

TEST (TruePeakLimiter, ASignalUnderTheCeilingComesOutUnchanged)
{
    const double rate = 48000.0;
    const int length = 48000;
    juce::AudioBuffer<float> in (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            in.setSample (c, i, (float) (0.7 * std::sin (0.01 * i + c)));

    TruePeakLimiter::Figures figures;
    const auto out = limit (in, rate, 0.8f, 3, &figures);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << c << " " << i;
    EXPECT_EQ (figures.largestReductionDb, 0.0);
    EXPECT_EQ (figures.meanReductionDb, 0.0);
    EXPECT_EQ (figures.secondsAbove1Db, 0.0);
}
