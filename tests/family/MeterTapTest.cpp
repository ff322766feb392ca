#include "IoStage.h"
#include "TruePeak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <atomic>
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

    struct Take
    {
        float peak[2];
        int samples;
        bool clip;
    };

    // What a meter does on its tick.
    Take take (Tap& tap)
    {
        Take t;
        t.samples = tap.samples.exchange (0);
        t.clip = tap.clip.exchange (false);
        t.peak[0] = tap.peak[0].exchange (0.0f);
        t.peak[1] = tap.peak[1].exchange (0.0f);
        return t;
    }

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
    EXPECT_EQ (t.samples, 4);
    EXPECT_FALSE (t.clip);
    EXPECT_EQ (tap.channels.load(), 2);

    // After a take, silence reads as silence over n samples.
    t = feed ({ std::vector<float> (64, 0.0f), std::vector<float> (64, 0.0f) });
    EXPECT_EQ (t.peak[0], 0.0f);
    EXPECT_EQ (t.peak[1], 0.0f);
    EXPECT_EQ (t.samples, 64);

    // A block without channels still counts its samples.
    stage.feedMeter (tap, juce::AudioBuffer<float> (0, 32));
    EXPECT_EQ (tap.channels.load(), 0);
    EXPECT_EQ (take (tap).samples, 32);
}

TEST_F (MeterFeed, MonoLeavesTheSecondChannelAlone)
{
    stage.feedMeter (tap, blockOf ({ { 0.1f, 0.1f }, { 1.0f, 1.0f } }));
    const float rightPeak = tap.peak[1].load();
    const int rightRun = tap.flatRun[1];

    stage.feedMeter (tap, blockOf ({ { 0.3f, 0.2f } }));
    EXPECT_EQ (tap.channels.load(), 1);
    EXPECT_EQ (tap.peak[1].load(), rightPeak);
    EXPECT_EQ (tap.flatRun[1], rightRun);
    EXPECT_EQ (tap.detector[1].position, 0);
    EXPECT_FLOAT_EQ (tap.peak[0].load(), 0.3f);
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
    tap.peak[0] = nan;
    stage.feedMeter (tap, blockOf ({ { 0.125f } }));
    EXPECT_FLOAT_EQ (tap.peak[0].load(), 0.125f);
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
    // The audio thread feeds blocks that all peak at 0.5 while a meter takes
    // as fast as it can. A take that gets peaks must also get samples (a
    // meter reads a take without samples as silence); whatever is left when
    // the audio stops is in the last take.
    family::IoStage stage;
    auto& tap = stage.outTap;
    constexpr int blocks = 2000000, blockSize = 8;
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    block.setSample (0, 3, 0.5f);
    block.setSample (1, 5, -0.5f);

    std::atomic<bool> started { false }, done { false };
    std::thread audio ([&]
    {
        while (! started.load())
            std::this_thread::yield();
        for (int b = 0; b < blocks; ++b)
            stage.feedMeter (tap, block);
        done = true;
    });

    long long samples = 0;
    int readings = 0, lost = 0;
    started = true;
    while (! done.load())
    {
        const auto r = tap.take();
        if (r.samples == 0 && (r.peak[0] > 0.0f || r.peak[1] > 0.0f))
            ++lost;
        if (r.samples > 0)
            ++readings;
        samples += r.samples;
    }
    audio.join();
    const auto last = tap.take();
    samples += last.samples;

    EXPECT_EQ (lost, 0) << "of " << readings << " readings";
    EXPECT_EQ (samples, (long long) blocks * blockSize);
    EXPECT_GT (readings, 10);
    if (last.samples > 0)
    {
        EXPECT_EQ (last.peak[0], 0.5f);
    }
    EXPECT_EQ (tap.peak[0].load(), 0.0f);
    EXPECT_EQ (tap.peak[1].load(), 0.0f);
}
