#include "IoStage.h"
#include "TruePeak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Tap = family::IoStage::MeterTap;

juce::AudioBuffer<float> blockOf (std::vector<std::vector<float>> channels)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), channels.empty() ? 0 : (int) channels[0].size());
    for (size_t ch = 0; ch < channels.size(); ++ch)
        for (size_t i = 0; i < channels[ch].size(); ++i)
            buffer.setSample ((int) ch, (int) i, channels[ch][i]);
    return buffer;
}

using Take = Tap::Reading;

Take take (Tap& tap) { return tap.take(); }

class MeterFeed : public ::testing::Test
{
protected:
    family::IoStage stage;
    Tap& tap = stage.inTap;

    Take feed (std::vector<std::vector<float>> channels)
    {
        const auto block = blockOf (std::move (channels));
        stage.feedMeter (tap, block);
        return take (tap);
    }
};
}

TEST_F (MeterFeed, ClipNeedsAnOverOrThreeFullScaleSamplesInARow)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> blocks; // mono blocks, fed in order
        std::vector<bool> clips;                // clip seen after each block
    };

    const Case cases[] {
        { "one sample over full scale", { { 0.2f, 1.0001f, 0.2f } }, { true } },
        { "two samples of 1.0", { { 0.5f, 1.0f, 1.0f, 0.5f } }, { false } },
        { "three samples of 1.0", { { 0.5f, 1.0f, 1.0f, 1.0f } }, { true } },
        { "three of -1.0", { { -1.0f, -1.0f, -1.0f } }, { true } },
        { "run broken just below the threshold", { { 0.9996f, 0.9996f, 0.9994f } }, { false } },
        { "broken run starts again", { { 0.9996f, 0.9996f, 0.9994f, 0.9996f, 0.9996f } }, { false } },
        { "run split over two blocks", { { 0.1f, 1.0f, 1.0f }, { 1.0f, 0.1f } }, { false, true } },
        { "run broken between blocks", { { 1.0f, 1.0f }, { 0.5f, 1.0f, 1.0f } }, { false, false } },
        { "long run keeps clipping", { { 1.0f, 1.0f, 1.0f }, { 1.0f } }, { true, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        family::IoStage fresh;
        for (size_t b = 0; b < c.blocks.size(); ++b)
        {
            fresh.feedMeter (fresh.inTap, blockOf ({ c.blocks[b] }));
            EXPECT_EQ (fresh.inTap.clip.exchange (false), c.clips[b]) << "block " << b;
        }
    }
}

TEST_F (MeterFeed, ClipInEitherChannelAndRunsKeptPerChannel)
{
    EXPECT_TRUE (feed ({ { 0.1f, 0.1f }, { 0.1f, 1.5f } }).clip);

    // Two full-scale samples on the left, then one on the right: no channel
    // has three in a row.
    EXPECT_FALSE (feed ({ { 0.1f, 1.0f, 1.0f }, { 0.1f, 0.1f, 0.1f } }).clip);
    EXPECT_FALSE (feed ({ { 0.1f }, { 1.0f } }).clip);
}

TEST_F (MeterFeed, PeakSamplesAndChannelsAccumulateUntilTaken)
{
    stage.feedMeter (tap, blockOf ({ { 0.25f, -0.5f }, { 0.125f, 0.0f } }));
    stage.feedMeter (tap, blockOf ({ { 0.1f, 0.2f }, { -0.75f, 0.0f } }));

    auto t = take (tap);
    EXPECT_FLOAT_EQ (t.peak[0], 0.5f);
    EXPECT_FLOAT_EQ (t.peak[1], 0.75f);
    EXPECT_EQ (t.samples[0], 4);
    EXPECT_EQ (t.samples[1], 4);
    EXPECT_FALSE (t.clip);
    EXPECT_EQ (tap.channels.load(), 2);

    // After a take, silence reads as silence over n samples.
    t = feed ({ std::vector<float> (64, 0.0f), std::vector<float> (64, 0.0f) });
    EXPECT_EQ (t.peak[0], 0.0f);
    EXPECT_EQ (t.peak[1], 0.0f);
    EXPECT_EQ (t.samples[0], 64);
    EXPECT_EQ (t.samples[1], 64);

    // A block without channels still counts its samples.
    stage.feedMeter (tap, juce::AudioBuffer<float> (0, 32));
    EXPECT_EQ (tap.channels.load(), 0);
    EXPECT_EQ (take (tap).samples[0], 32);
}

TEST_F (MeterFeed, MonoLeavesTheSecondChannelAlone)
{
    stage.feedMeter (tap, blockOf ({ { 0.1f, 0.1f }, { 1.0f, 1.0f } }));
    const auto right = tap.peakAndSamples[1].load();
    const int rightRun = tap.flatRun[1];

    stage.feedMeter (tap, blockOf ({ { 0.3f, 0.2f } }));
    EXPECT_EQ (tap.channels.load(), 1);
    EXPECT_EQ (tap.peakAndSamples[1].load(), right); // neither its peak nor its count moves
    EXPECT_EQ (tap.flatRun[1], rightRun);
    EXPECT_EQ (tap.detector[1].position, 0);

    const auto t = take (tap);
    EXPECT_FLOAT_EQ (t.peak[0], 0.3f);
    EXPECT_EQ (t.samples[0], 4);
    EXPECT_EQ (t.peak[1], 1.0f);
    EXPECT_EQ (t.samples[1], 2);
}

TEST_F (MeterFeed, SampleCountStopsAtItsTopWithoutTouchingThePeak)
{
    // Nobody took for a day: the count must not carry into the peak's bits.
    tap.peakAndSamples[0] = Tap::pack (0.5f, INT_MAX - 1);
    stage.feedMeter (tap, blockOf ({ { 0.25f, 0.25f, 0.25f, 0.25f } }));
    const auto t = take (tap);
    EXPECT_EQ (t.samples[0], INT_MAX);
    EXPECT_EQ (t.peak[0], 0.5f);
}

TEST_F (MeterFeed, NonFiniteSamplesNeverLeaveANanPeak)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    for (const bool truePeak : { false, true })
    {
        SCOPED_TRACE (truePeak ? "true peak" : "sample peak");
        stage.truePeak = truePeak;

        // A NaN is no peak and no full-scale sample.
        auto t = feed ({ { 0.25f, nan, 0.5f } });
        EXPECT_FALSE (std::isnan (t.peak[0]));
        EXPECT_NEAR (t.peak[0], 0.5f, truePeak ? 0.1f : 0.0f);
        EXPECT_FALSE (t.clip);

        // An infinite sample is an over.
        t = feed ({ { 0.25f, inf, 0.5f } });
        EXPECT_TRUE (t.clip);
        EXPECT_FALSE (std::isnan (t.peak[0]));

        // Once the bad samples have left the interpolator's history, the
        // readings are clean again.
        feed ({ std::vector<float> (64, 0.25f) });
        t = feed ({ std::vector<float> (64, 0.25f) });
        EXPECT_NEAR (t.peak[0], 0.25f, 1.0e-5f);
        EXPECT_FALSE (t.clip);
    }

    // Were a NaN ever to sit in the tap, the next block replaces it.
    stage.truePeak = false;
    tap.peakAndSamples[0] = Tap::pack (nan, 0);
    stage.feedMeter (tap, blockOf ({ { 0.125f } }));
    EXPECT_FLOAT_EQ (Tap::peakOf (tap.peakAndSamples[0].load()), 0.125f);
}

TEST_F (MeterFeed, TruePeakFindsTheCrestBetweenSamples)
{
    // A full-scale sine at a quarter of the sample rate, sampled at its
    // 45-degree points: every sample is +-0.7071, the crest lies between.
    std::vector<float> sine (512);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = (float) std::sin (juce::MathConstants<double>::halfPi * (double) i + juce::MathConstants<double>::pi / 4.0);

    stage.truePeak = false;
    EXPECT_NEAR (feed ({ sine }).peak[0], 0.70710678f, 1.0e-6f);

    stage.truePeak = true;
    feed ({ sine }); // fills the history
    const float truePeak = feed ({ sine }).peak[0];
    EXPECT_GT (truePeak, 0.98f);
    EXPECT_LT (truePeak, 1.02f);

    // While the mode is off the history is left as it was.
    stage.truePeak = false;
    const auto position = tap.detector[0].position;
    feed ({ sine });
    EXPECT_EQ (tap.detector[0].position, position);
}

TEST (TruePeak, EveryPhasePassesAConstantAtUnityGain)
{
    family::TruePeak detector;

    for (int k = 0; k < 4; ++k)
    {
        float sum = 0.0f;
        for (int m = 0; m < 32; ++m)
            sum += detector.taps[(size_t) (4 * m + k)];
        EXPECT_NEAR (sum, 1.0f, 1.0e-6f) << "phase " << k;
    }

    // The last phase is the input itself, 15 samples late.
    for (int m = 0; m < 32; ++m)
        EXPECT_NEAR (detector.taps[(size_t) (4 * m + 3)], m == 15 ? 1.0f : 0.0f, 1.0e-6f) << "m " << m;

    for (const float level : { 0.5f, -0.5f })
    {
        family::TruePeak constant;
        for (int i = 0; i < 32; ++i)
            constant.push (level);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR (constant.push (level), 0.5f, 1.0e-6f);
    }
}

TEST (TruePeak, RingWrapsAndReturnsAtLeastTheSampleItself)
{
    family::TruePeak detector;
    EXPECT_FLOAT_EQ (detector.push (0.75f), 0.75f);
    EXPECT_EQ (detector.position, 1);
    EXPECT_EQ (detector.history[1], 0.75f);

    for (int i = 0; i < 31; ++i)
        detector.push (0.0f);
    EXPECT_EQ (detector.position, 0);
    EXPECT_GE (detector.push (-0.9f), 0.9f);
    EXPECT_EQ (detector.position, 1);
}

TEST_F (MeterFeed, SwitchingTruePeakOnForgetsTheOldAudio)
{
    std::vector<float> loud (512), quiet (512);
    for (size_t i = 0; i < loud.size(); ++i)
    {
        loud[i] = 0.9f * (float) std::sin (0.7 * (double) i);
        quiet[i] = 0.01f * (float) std::sin (0.7 * (double) i);
    }

    stage.truePeak = true;
    feed ({ loud, loud });
    stage.truePeak = false;
    feed ({ quiet, quiet });

    // Back on: the first reading is of the quiet sound only, not of the
    // loud one the interpolators still held.
    stage.truePeak = true;
    const auto t = feed ({ quiet, quiet });
    EXPECT_LT (t.peak[0], 0.011f);
    EXPECT_LT (t.peak[1], 0.011f);
    EXPECT_GT (t.peak[0], 0.009f);
}

TEST_F (MeterFeed, ResetForgetsTheDetectorsAndRuns)
{
    stage.truePeak = true;
    feed ({ std::vector<float> (64, 1.0f), std::vector<float> (64, 1.0f) });
    ASSERT_GT (tap.flatRun[0], 0);

    stage.reset();
    for (const auto& detector : tap.detector)
        for (const float x : detector.history)
            EXPECT_EQ (x, 0.0f);
    EXPECT_EQ (tap.flatRun[0], 0);
    EXPECT_EQ (tap.flatRun[1], 0);

    // Two more full-scale samples are no clip: the run starts afresh.
    EXPECT_FALSE (feed ({ { 1.0f, 1.0f } }).clip);
}

TEST (MeterTake, NeverSeparatesAPeakFromItsSamples)
{
    // The audio thread feeds blocks of known sizes and peaks (every fifth
    // one mono) for a fifth of a second while a meter takes as fast as it
    // can. Each take's sample count says exactly which blocks it covers on
    // that channel; its peak must be the highest of those blocks' peaks,
    // and no count may end inside a block.
    struct Blocks
    {
        static int size (long b) { return 1 + (int) ((b * 7) % 16); }
        static bool mono (long b) { return b % 5 == 4; }
        static bool feeds (long b, int ch) { return ch == 0 || ! mono (b); }
        static float peak (long b, int ch)
        {
            return ch == 0 ? (float) (1 + (b * 37) % 251) / 256.0f : (float) (1 + (b * 101) % 241) / 256.0f;
        }
    };

    family::IoStage stage;
    auto& tap = stage.outTap;

    std::atomic<bool> started { false }, done { false };
    std::atomic<long> fed { 0 };
    std::thread audio ([&] {
        float data[2][16] {};
        float* channels[2] { data[0], data[1] };
        while (! started.load())
            std::this_thread::yield();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
        long b = 0;
        for (; (b & 255) != 0 || std::chrono::steady_clock::now() < end; ++b)
        {
            const int n = Blocks::size (b);
            for (int ch = 0; ch < 2; ++ch)
            {
                std::fill (data[ch], data[ch] + n, 0.0f);
                data[ch][b % n] = ch == 0 ? Blocks::peak (b, ch) : -Blocks::peak (b, ch);
            }
            stage.feedMeter (tap, juce::AudioBuffer<float> (channels, Blocks::mono (b) ? 1 : 2, n));
        }
        fed = b;
        done = true;
    });

    long next[2] { 0, 0 }; // per channel: the first block no take has covered yet
    int readings = 0, wrong = 0;
    std::string firstWrong;
    const auto check = [&] (const Tap::Reading& r) {
        for (int ch = 0; ch < 2; ++ch)
        {
            long left = r.samples[ch];
            float highest = 0.0f;
            while (left > 0)
            {
                while (! Blocks::feeds (next[ch], ch))
                    ++next[ch];
                left -= Blocks::size (next[ch]);
                highest = std::max (highest, Blocks::peak (next[ch], ch));
                ++next[ch];
            }
            if (left != 0 || r.peak[ch] != highest)
            {
                if (wrong++ == 0)
                    firstWrong = "channel " + std::to_string (ch) + ": " + std::to_string (r.samples[ch])
                        + " samples up to block " + std::to_string (next[ch]) + " read peak "
                        + std::to_string (r.peak[ch]) + ", their blocks peak at " + std::to_string (highest);
            }
        }
        if (r.samples[0] > 0)
            ++readings;
    };

    started = true;
    while (! done.load())
        check (tap.take());
    audio.join();
    check (tap.take()); // whatever was left when the audio stopped

    EXPECT_EQ (wrong, 0) << "of " << readings << " readings; first: " << firstWrong;
    EXPECT_GT (readings, 10);
    for (int ch = 0; ch < 2; ++ch)
    {
        while (next[ch] < fed.load() && ! Blocks::feeds (next[ch], ch))
            ++next[ch];
        EXPECT_EQ (next[ch], fed.load()) << "channel " << ch << ": every block counted once";
    }
    const auto after = tap.take();
    EXPECT_EQ (after.samples[0] + after.samples[1], 0);
    EXPECT_EQ (after.peak[0] + after.peak[1], 0.0f);
}
