#include "family/IoStage.h"
#include "family/ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
    using Signal = std::vector<std::vector<float>>; // [channel][sample]

    Signal noise (int channels, int samples, float level, int seed = 1)
    {
        juce::Random random (seed);
        Signal s ((size_t) channels, std::vector<float> ((size_t) samples));
        for (auto& channel : s)
            for (auto& x : channel)
                x = level * (2.0f * random.nextFloat() - 1.0f);
        return s;
    }

    Signal constant (int channels, int samples, float value)
    {
        return Signal ((size_t) channels, std::vector<float> ((size_t) samples, value));
    }

    float dB (double powerRatio) { return (float) (10.0 * std::log10 (powerRatio)); }

    // A stage bound to parameters of its own, with a small stand-in for the
    // owner's main step.
    class Stage : public ::testing::Test
    {
    protected:
        ScopedSettingsFolder settings; // prepare() reads the meter mode
        std::atomic<float> inGain { 0.0f }, outGain { 0.0f }, match { 0.0f }, bypass { 0.0f }, hold { 0.0f };
        family::IoStage stage;
        int latency = 4096;
        int mainCalls = 0;
        std::function<void (juce::AudioBuffer<float>&)> mainStep = [] (juce::AudioBuffer<float>& b) { b.applyGain (0.5f); };

        void SetUp() override
        {
            stage.inGainDb = &inGain;
            stage.outGainDb = &outGain;
            stage.matchSwitch = &match;
            stage.bypassSwitch = &bypass;
            stage.holdSwitch = &hold;
        }

        // Runs `input` through the stage in blocks of the given sizes (used
        // in turn) and returns the output.
        Signal run (const Signal& input, const std::vector<int>& blockSizes = { 480 })
        {
            const int channels = (int) input.size();
            const int total = (int) input[0].size();
            Signal output = input;
            size_t next = 0;
            for (int start = 0; start < total;)
            {
                const int n = std::min (blockSizes[next++ % blockSizes.size()], total - start);
                juce::AudioBuffer<float> block (channels, n);
                for (int ch = 0; ch < channels; ++ch)
                    block.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);

                stage.process (block, latency, [&] { ++mainCalls; mainStep (block); });

                for (int ch = 0; ch < channels; ++ch)
                    std::copy (block.getReadPointer (ch), block.getReadPointer (ch) + n, output[(size_t) ch].begin() + start);
                start += n;
            }
            return output;
        }

        bool weighersFinite() const
        {
            for (const auto* w : { &stage.beforeWeigher, &stage.afterWeigher })
                for (const auto* s : { &w->shelf, &w->highPass })
                    for (const auto& ch : s->state)
                        if (! std::isfinite (ch[0]) || ! std::isfinite (ch[1]))
                            return false;
            return true;
        }
    };
}

//==============================================================================
TEST_F (Stage, BypassPlaysTheInputDelayedByExactlyTheLatency)
{
    struct Case
    {
        const char* name;
        int channels;
        std::vector<int> blocks;
    };

    const Case cases[] {
        { "stereo, 64", 2, { 64 } },
        { "stereo, single samples", 2, { 1 } },
        { "stereo, ragged", 2, { 511, 7, 1024, 3, 2000 } },
        { "stereo, one latency per block", 2, { 4096 } },
        { "stereo, blocks longer than the latency", 2, { 10000 } },
        { "mono, ragged", 1, { 300, 1, 4097 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bypass = 0.0f;
        stage.prepare (48000.0);
        mainCalls = 0;

        const auto input = noise (c.channels, 40000, 0.5f);
        const int processedPart = 3000;

        Signal head (input.size()), tail (input.size());
        for (size_t ch = 0; ch < input.size(); ++ch)
        {
            head[ch].assign (input[ch].begin(), input[ch].begin() + processedPart);
            tail[ch].assign (input[ch].begin() + processedPart, input[ch].end());
        }

        run (head, c.blocks);
        bypass = 1.0f;
        const auto output = run (tail, c.blocks);

        // From the end of the 384-sample fade on, the output is the input of
        // 4096 samples before, bit for bit.
        for (size_t ch = 0; ch < input.size(); ++ch)
            for (int k = 384; k < (int) tail[ch].size(); ++k)
            {
                const int source = processedPart + k - latency;
                const float expected = source < 0 ? 0.0f : input[ch][(size_t) source];
                ASSERT_EQ (output[ch][(size_t) k], expected) << "channel " << ch << " sample " << k;
            }

        // The main step stopped once the fade was complete.
        const int callsWhileBypassed = mainCalls;
        run (head, c.blocks);
        EXPECT_EQ (mainCalls, callsWhileBypassed);
    }
}

TEST_F (Stage, BypassFadeTakesEightMillisecondsAcrossBlocks)
{
    struct Case
    {
        double rate;
        int fadeSamples;
    };

    for (const auto& c : { Case { 48000.0, 384 }, Case { 44100.0, 353 }, Case { 96000.0, 768 } })
    {
        SCOPED_TRACE (c.rate);
        // With no latency and a main step that silences, the output is the
        // crossfade position itself.
        latency = 0;
        bypass = 0.0f;
        mainStep = [] (juce::AudioBuffer<float>& b) { b.clear(); };
        stage.prepare (c.rate);
        run (constant (2, 200, 1.0f), { 100 });

        // A switch during a block changes nothing until the next block.
        mainStep = [this] (juce::AudioBuffer<float>& b) { b.clear(); bypass = 1.0f; };
        auto out = run (constant (2, 100, 1.0f), { 100 });
        EXPECT_EQ (out[0].back(), 0.0f);
        mainStep = [] (juce::AudioBuffer<float>& b) { b.clear(); };

        out = run (constant (2, 2000, 1.0f), { 100 });
        for (int k = 0; k < c.fadeSamples - 1; ++k)
        {
            ASSERT_NEAR (out[0][(size_t) k], (k + 1) / (c.rate * 0.008), 1.0e-4) << k;
            ASSERT_LT (out[0][(size_t) k], 1.0f) << k;
            ASSERT_EQ (out[1][(size_t) k], out[0][(size_t) k]);
        }
        for (int k = c.fadeSamples; k < 2000; ++k)
            ASSERT_EQ (out[0][(size_t) k], 1.0f) << k;

        // Switching off resumes the main step at once and fades back.
        const int calls = mainCalls;
        bypass = 0.0f;
        out = run (constant (2, 2000, 1.0f), { 100 });
        EXPECT_EQ (mainCalls, calls + 20);
        for (int k = 0; k < c.fadeSamples - 1; ++k)
            ASSERT_NEAR (out[0][(size_t) k], 1.0 - (k + 1) / (c.rate * 0.008), 1.0e-4) << k;
        for (int k = c.fadeSamples; k < 2000; ++k)
            ASSERT_EQ (out[0][(size_t) k], 0.0f) << k;
    }
}

TEST_F (Stage, PreparedWhileBypassedStartsFullyDry)
{
    latency = 3;
    bypass = 1.0f;
    stage.prepare (48000.0);

    const auto input = noise (2, 64, 0.5f);
    const auto output = run (input, { 64 });

    EXPECT_EQ (mainCalls, 0);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t k = 0; k < 64; ++k)
            ASSERT_EQ (output[ch][k], k < 3 ? 0.0f : input[ch][k - 3]);

    // Both meters saw the dry block; the match stays untouched.
    EXPECT_EQ (stage.inTap.samples.load(), 64);
    EXPECT_EQ (stage.outTap.samples.load(), 64);
    EXPECT_FALSE (stage.matchPrimed);
}

TEST_F (Stage, FullyBypassedLeavesGainsAndMatchAlone)
{
    match = 1.0f;
    stage.prepare (48000.0);
    run (noise (2, 48000, 0.3f));
    bypass = 1.0f;
    run (noise (2, 4800, 0.3f));

    const auto beforePower = stage.beforePower;
    const auto matchDb = stage.matchDb;
    const auto appliedIn = stage.appliedInGain;
    const int calls = mainCalls;

    inGain = -12.0f;
    run (noise (2, 48000, 0.3f, 7));

    EXPECT_EQ (mainCalls, calls);
    EXPECT_EQ (stage.beforePower, beforePower);
    EXPECT_EQ (stage.matchDb, matchDb);
    EXPECT_EQ (stage.appliedInGain, appliedIn);
    EXPECT_EQ (stage.matchReadout.load(), 0.0f);
}

//==============================================================================
TEST_F (Stage, GainMatchMakesUpForAHalvingMainStep)
{
    latency = 0; // the stand-in main step has none
    const float sixDb = dB (4.0); // 6.0206 dB
    match = 1.0f;
    stage.prepare (48000.0);

    // The powers' ratio is 4 from the first block on, so only the
    // quarter-second smoothing of the correction shows.
    run (noise (2, 12000, 0.3f));
    EXPECT_NEAR (stage.matchDb, sixDb * (1.0f - std::exp (-1.0f)), 0.01f);
    EXPECT_EQ (stage.matchReadout.load(), stage.matchDb);

    const auto input = noise (2, 48000 * 4, 0.3f, 2);
    const auto output = run (input);
    EXPECT_NEAR (stage.matchDb, sixDb, 0.001f);
    EXPECT_EQ (stage.matchReadout.load(), stage.matchDb);
    for (size_t k = input[0].size() - 480; k < input[0].size(); ++k)
        ASSERT_NEAR (output[1][k], input[1][k], 1.0e-4f);

    // Switched off: readout 0 at the next block, the correction keeps
    // tracking (here towards 12 dB for a main step that quarters).
    match = 0.0f;
    mainStep = [] (juce::AudioBuffer<float>& b) { b.applyGain (0.25f); };
    run (noise (2, 480, 0.3f, 3));
    EXPECT_EQ (stage.matchReadout.load(), 0.0f);
    const auto quiet = run (noise (2, 48000 * 3, 0.3f, 4));
    EXPECT_EQ (stage.matchReadout.load(), 0.0f);
    EXPECT_GT (stage.matchDb, 11.0f);
    EXPECT_EQ (quiet[0].back(), noise (2, 48000 * 3, 0.3f, 4)[0].back() * 0.25f); // no gain but the main step's

    // Held (listening): readout 0 and no match in the output, still tracking.
    match = 1.0f;
    hold = 1.0f;
    mainStep = [] (juce::AudioBuffer<float>& b) { b.applyGain (0.5f); };
    const auto held = run (noise (2, 48000 * 8, 0.3f, 5));
    EXPECT_EQ (stage.matchReadout.load(), 0.0f);
    EXPECT_NEAR (stage.matchDb, sixDb, 0.01f);
    EXPECT_EQ (held[0].back(), noise (2, 48000 * 8, 0.3f, 5)[0].back() * 0.5f);

    hold = 0.0f;
    run (noise (2, 480, 0.3f, 6));
    EXPECT_EQ (stage.matchReadout.load(), stage.matchDb);
}

TEST_F (Stage, GainMatchHoldsStillThroughSilence)
{
    latency = 0; // the stand-in main step has none
    match = 1.0f;
    stage.prepare (48000.0);
    run (constant (2, 48000, 0.0f));
    EXPECT_FALSE (stage.matchPrimed);
    EXPECT_EQ (stage.matchDb, 0.0f);

    run (noise (2, 48000, 0.3f));

    // Once the weighting filters have rung out, silence moves nothing.
    run (constant (2, 4800, 0.0f));
    const auto settled = stage.matchDb;
    const auto beforePower = stage.beforePower;
    run (constant (2, 48000, 0.0f));
    EXPECT_EQ (stage.matchDb, settled);
    EXPECT_EQ (stage.beforePower, beforePower);

    // A main step that silences drives the correction to at most +24 dB.
    mainStep = [] (juce::AudioBuffer<float>& b) { b.clear(); };
    run (noise (2, 48000 * 8, 0.3f));
    EXPECT_NEAR (stage.matchDb, 24.0f, 0.01f);
    EXPECT_LE (stage.matchDb, 24.0f);
}

TEST_F (Stage, RaisingInRescalesTheMatchTargetInTheSameBlock)
{
    latency = 0; // the stand-in main step has none
    const float sixDb = dB (4.0);
    match = 1.0f;
    stage.prepare (48000.0);
    run (noise (2, 48000 * 5, 0.1f));
    const float start = stage.matchDb;
    ASSERT_NEAR (start, sixDb, 0.001f);

    // +6 dB In: the target drops to about 0.02 dB at once, and the
    // correction follows with its quarter-second smoothing only.
    inGain = 6.0f;
    const float target = sixDb - 6.0f;
    run (noise (2, 12000, 0.1f, 9));
    EXPECT_NEAR (stage.matchDb, target + (start - target) * std::exp (-1.0f), 0.05f);

    run (noise (2, 48000 * 3, 0.1f, 10));
    EXPECT_NEAR (stage.matchDb, target, 0.01f);
}

TEST_F (Stage, GainRampsStartExactlyAtThePreviousGain)
{
    struct Case
    {
        const char* name;
        std::atomic<float>* parameter;
    };

    mainStep = [] (juce::AudioBuffer<float>&) {};

    for (const auto& c : { Case { "In", &inGain }, Case { "Out", &outGain } })
    {
        SCOPED_TRACE (c.name);
        *c.parameter = 0.0f;
        stage.prepare (48000.0);
        const float low = juce::Decibels::decibelsToGain (-24.0f);

        *c.parameter = -24.0f;
        auto out = run (constant (1, 100, 1.0f), { 100 })[0];
        EXPECT_EQ (out[0], 1.0f);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR (out[i], 1.0 + (double) i * (low - 1.0) / 100.0, 1.0e-6) << i;

        out = run (constant (1, 100, 1.0f), { 100 })[0];
        for (const auto x : out)
            ASSERT_EQ (x, low);

        *c.parameter = 0.0f;
        out = run (constant (1, 100, 1.0f), { 100 })[0];
        EXPECT_EQ (out[0], low);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR (out[i], low + (double) i * (1.0 - low) / 100.0, 1.0e-6) << i;

        // Unity at both ends: the samples are left alone.
        const auto input = noise (1, 100, 0.9f);
        EXPECT_EQ (run (input, { 100 }), input);
    }
}

//==============================================================================
TEST (Weigher, ApproximatesKWeightingAndRedesignsOnARateChange)
{
    // Reference: the K-weighting of ITU-R BS.1770 (its published 48 kHz
    // filters), which the cookbook design follows to within half a dB.
    struct Case
    {
        double rate, frequency;
        float expectedDb;
    };

    const Case cases[] {
        { 48000.0, 20.0, -13.28f }, { 48000.0, 100.0, -1.13f }, { 48000.0, 1000.0, 0.70f },
        { 48000.0, 10000.0, 4.04f }, { 96000.0, 20.0, -13.28f }, { 44100.0, 10000.0, 4.04f },
    };

    family::IoStage::Weigher weigher;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz rate, " + juce::String (c.frequency) + " Hz");
        juce::AudioBuffer<float> sine (1, (int) c.rate);
        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample (0, i, (float) std::sin (juce::MathConstants<double>::twoPi * c.frequency * i / c.rate));

        weigher.power (sine, c.rate); // settles the filters
        const double power = weigher.power (sine, c.rate);
        EXPECT_NEAR (dB (2.0 * power), c.expectedDb, 0.5f);
        EXPECT_EQ (weigher.designRate, c.rate);
    }
}

TEST (Weigher, MonoIsNotHalvedAndEmptyBlocksChangeNothing)
{
    const auto signal = noise (1, 4800, 0.5f)[0];
    juce::AudioBuffer<float> mono (1, 4800), stereo (2, 4800), threeChannels (3, 4800);
    for (auto* b : { &mono, &stereo, &threeChannels })
        for (int ch = 0; ch < b->getNumChannels(); ++ch)
            b->copyFrom (ch, 0, signal.data(), 4800);
    threeChannels.clear (2, 0, 4800); // a third channel is not measured

    family::IoStage::Weigher a, b, c;
    const double monoPower = a.power (mono, 48000.0);
    EXPECT_GT (monoPower, 0.01);
    EXPECT_NEAR (b.power (stereo, 48000.0), monoPower, monoPower * 1.0e-12);
    EXPECT_NEAR (c.power (threeChannels, 48000.0), monoPower, monoPower * 1.0e-12);

    const auto stateBefore = a.shelf.state[0][0];
    EXPECT_EQ (a.power (juce::AudioBuffer<float> (1, 0), 48000.0), 0.0);
    EXPECT_EQ (a.power (juce::AudioBuffer<float> (0, 16), 48000.0), 0.0);
    EXPECT_EQ (a.shelf.state[0][0], stateBefore);
}

//==============================================================================
TEST_F (Stage, RecoversFromANonFiniteInputSample)
{
    const float sixDb = dB (4.0);

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        latency = 0; // the stand-in main step has none
        match = 1.0f;
        bypass = 0.0f;
        stage.prepare (48000.0);
        run (noise (2, 48000 * 3, 0.3f));
        ASSERT_NEAR (stage.matchDb, sixDb, 0.001f);

        auto block = noise (2, 480, 0.3f, 11);
        block[0][100] = bad;
        run (block);

        // One block later nothing of it is left in the measurement.
        run (noise (2, 480, 0.3f, 12));
        EXPECT_TRUE (weighersFinite());
        EXPECT_TRUE (std::isfinite (stage.beforePower));
        EXPECT_TRUE (std::isfinite (stage.afterPower));
        EXPECT_NEAR (stage.matchDb, sixDb, 0.001f);
        EXPECT_EQ (stage.matchReadout.load(), stage.matchDb);

        // The output is the made-up signal again, not silence.
        const auto input = noise (2, 4800, 0.3f, 13);
        const auto output = run (input);
        for (size_t k = 0; k < input[0].size(); ++k)
            ASSERT_NEAR (output[0][k], input[0][k], 1.0e-3f) << k;

        // The meters read finite levels again.
        for (auto* tap : { &stage.inTap, &stage.outTap })
        {
            tap->peak[0].exchange (0.0f);
            tap->peak[1].exchange (0.0f);
        }
        run (noise (2, 480, 0.3f, 14));
        for (auto* tap : { &stage.inTap, &stage.outTap })
            for (auto& peak : tap->peak)
            {
                EXPECT_GT (peak.load(), 0.2f);
                EXPECT_LE (peak.load(), 0.31f);
            }

        // And the bypass still lines up.
        latency = 4096;
        bypass = 1.0f;
        const auto later = noise (2, 9000, 0.3f, 15);
        const auto dry = run (later);
        for (size_t k = 4096 + 384; k < later[0].size(); ++k)
            ASSERT_EQ (dry[0][k], later[0][k - 4096]);
    }
}
