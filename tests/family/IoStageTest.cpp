#include "IoStage.h"
#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    for (auto* tap : { &stage.inTap, &stage.outTap })
    {
        const auto taken = tap->take();
        EXPECT_EQ (taken.samples[0], 64);
        EXPECT_EQ (taken.samples[1], 64);
    }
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
    latency = 0;                  // the stand-in main step has none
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

    // clang-format off
    const Case cases[] {
        { 48000.0, 20.0, -13.28f }, { 48000.0, 100.0, -1.13f }, { 48000.0, 1000.0, 0.70f },
        { 48000.0, 10000.0, 4.04f }, { 96000.0, 20.0, -13.28f }, { 44100.0, 10000.0, 4.04f },
    };
    // clang-format on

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
            tap->take();
        run (noise (2, 480, 0.3f, 14));
        for (auto* tap : { &stage.inTap, &stage.outTap })
        {
            const auto taken = tap->take();
            for (const float peak : taken.peak)
            {
                EXPECT_GT (peak, 0.2f);
                EXPECT_LE (peak, 0.31f);
            }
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

//==============================================================================
namespace
{
// A stand-in for a main step with a latency: the input `latency` samples
// late, halved, from a history of its own that the stage can clear.
struct DelayingStep
{
    int latency = 4096;
    float gain = 0.5f;
    std::vector<std::vector<float>> ring;
    size_t position = 0;
    int clears = 0;

    explicit DelayingStep (int latencySamples, float gainToUse = 0.5f)
        : latency (latencySamples), gain (gainToUse), ring (2, std::vector<float> ((size_t) latencySamples, 0.0f)) {}

    void operator() (juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
            {
                auto& slot = ring[(size_t) ch][position];
                const float x = block.getSample (ch, i);
                block.setSample (ch, i, slot * gain);
                slot = x;
            }
            position = (position + 1) % (size_t) latency;
        }
    }

    void clear()
    {
        ++clears;
        for (auto& r : ring)
            std::fill (r.begin(), r.end(), 0.0f);
    }
};

// Noise whose level moves like speech (syllables of about 150 ms).
Signal speechLike (int channels, int samples, float level, double rate, int seed)
{
    auto s = noise (channels, samples, level, seed);
    for (auto& channel : s)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] *= (float) (0.55 + 0.45 * std::sin (juce::MathConstants<double>::twoPi * 6.5 * (double) i / rate));
    return s;
}
}

TEST_F (Stage, ReleasingFullBypassPlaysNoOldAudioAndNoGap)
{
    constexpr double rate = 48000.0;
    constexpr int fade = 385; // 8 ms, with a sample's slack for the float steps

    struct Toggle
    {
        int at;
        bool on;
    };
    struct Case
    {
        const char* name;
        bool bypassedAtStart;
        int noiseEnd; // digital silence from here on
        std::vector<Toggle> toggles;
        int releasedUpToBlock; // block sizes up to this one see a release from full bypass
    };

    const std::vector<Case> cases {
        { "on at 1 s, off at 4 s after silence from 2 s", false, 96000, { { 48000, true }, { 192000, false } }, 4096 },
        { "bypassed from the start, off in the middle of speech", true, 200000, { { 24037, false } }, 4096 },
        { "on and off within the fade", false, 200000, { { 48000, true }, { 48300, false } }, 0 },
        // clang-format off
        { "on and off twice within 100 ms", false, 200000,
          { { 48000, true }, { 50880, false }, { 51360, true }, { 52800, false } }, 512 },
        // clang-format on
    };

    for (const auto& c : cases)
        for (const int blockSize : { 1, 97, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", blocks of " + juce::String (blockSize));
            bypass = c.bypassedAtStart ? 1.0f : 0.0f;
            stage.prepare (rate);
            DelayingStep step (latency);

            const int total = 240000;
            auto input = speechLike (2, total, 0.3f, rate, 3);
            for (auto& channel : input)
                std::fill (channel.begin() + c.noiseEnd, channel.end(), 0.0f);

            Signal output = input;
            std::vector<int> releases; // first sample of each block that ran the main step after one that did not
            bool lastRan = ! c.bypassedAtStart;
            std::vector<bool> bypassAt ((size_t) total);
            for (int start = 0; start < total; start += blockSize)
            {
                const int n = std::min (blockSize, total - start);
                for (const auto& t : c.toggles)
                    if (t.at <= start)
                        bypass = t.on ? 1.0f : 0.0f;
                std::fill_n (bypassAt.begin() + start, n, bypass > 0.5f);

                juce::AudioBuffer<float> block (2, n);
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
                bool ran = false;
                const auto runMain = [&] { ran = true; step (block); };
                stage.process (block, latency, runMain, [&] { step.clear(); });
                if (ran && ! lastRan)
                    releases.push_back (start);
                lastRan = ran;
                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n (block.getReadPointer (ch), n, output[(size_t) ch].begin() + start);
            }

            EXPECT_EQ (step.clears, (int) releases.size());

            const auto dry = [&] (int ch, int t) { return t >= latency ? input[(size_t) ch][(size_t) (t - latency)] : 0.0f; };
            for (const int r : releases)
            {
                // Dry for the whole latency from the release on (unless
                // bypassed again), never a gap.
                for (int t = r; t < std::min (total, r + latency) && ! bypassAt[(size_t) t]; ++t)
                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ (output[(size_t) ch][(size_t) t], dry (ch, t)) << t;

                // Then, after the fade, only what the main step makes of
                // audio from after the release.
                const int settled = r + latency + fade;
                bool stays = true;
                for (int t = r; t < std::min (total, settled + 4800); ++t)
                    stays = stays && ! bypassAt[(size_t) t];
                if (stays)
                {
                    for (int t = settled; t < settled + 4800; ++t)
                        for (int ch = 0; ch < 2; ++ch)
                            ASSERT_EQ (output[(size_t) ch][(size_t) t], dry (ch, t) * 0.5f) << t;
                }
            }

            // In the silence after a release nothing of the old audio plays.
            if (c.noiseEnd < total)
            {
                for (int t = c.noiseEnd + latency; t < total; ++t)
                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ (output[(size_t) ch][(size_t) t], 0.0f) << t;
            }

            // Toggled within the fade the main step never stops: as before.
            EXPECT_EQ (! releases.empty(), blockSize <= c.releasedUpToBlock);
        }
}

TEST_F (Stage, GainMatchMeasuresTheInputThatLinesUpWithTheOutput)
{
    // A main step that only delays: the match has nothing to make up, so
    // speech after a quiet start must come out at its own level.
    struct Case
    {
        const char* name;
        int leadIn;      // samples before the speech
        float leadLevel; // of noise, 0 for digital silence
    };
    const Case cases[] { { "after digital silence", 48000, 0.0f },
                         { "after -60 dB room tone", 48000, 0.001f },
                         { "right after preparation", 0, 0.0f } };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rate) + " Hz");
            const int leadIn = (int) (c.leadIn * rate / 48000.0);
            const int speech = (int) rate;
            auto input = speechLike (2, leadIn + speech + latency, 0.3f, rate, 21);
            const auto tone = noise (2, leadIn, c.leadLevel, 22);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (tone[(size_t) ch].begin(), tone[(size_t) ch].end(), input[(size_t) ch].begin());

            double powers[2] {};
            for (const bool on : { false, true })
            {
                match = on ? 1.0f : 0.0f;
                stage.prepare (rate);
                DelayingStep step (latency, 1.0f);
                mainStep = [&step] (juce::AudioBuffer<float>& b) { step (b); };
                const auto output = run (input, { 512 });

                // The first 100 ms of speech as it comes out.
                double sum = 0.0;
                const int from = leadIn + latency, to = from + (int) (0.1 * rate);
                for (int t = from; t < to; ++t)
                    for (int ch = 0; ch < 2; ++ch)
                        sum += (double) output[(size_t) ch][(size_t) t] * output[(size_t) ch][(size_t) t];
                powers[on ? 1 : 0] = sum;
            }
            EXPECT_NEAR (dB (powers[1] / powers[0]), 0.0f, 1.0f);
        }
}

TEST_F (Stage, GainMatchAnswersARaisedInAtOnceWithALatency)
{
    const float sixDb = dB (4.0);
    match = 1.0f;
    stage.prepare (48000.0);
    DelayingStep step (latency);
    mainStep = [&step] (juce::AudioBuffer<float>& b) { step (b); };
    run (noise (2, 48000 * 5, 0.1f));
    const float start = stage.matchDb;
    ASSERT_NEAR (start, sixDb, 0.001f);

    // +6 dB In: the target drops to about 0.02 dB in the same block; the
    // output still carries the old level for the latency, which pulls the
    // smoothed powers back a little.
    inGain = 6.0f;
    const float target = sixDb - 6.0f;
    run (noise (2, 480, 0.1f, 9));
    EXPECT_LT (stage.matchDb, start - 0.05f);
    run (noise (2, 12000 - 480, 0.1f, 9));
    EXPECT_NEAR (stage.matchDb, target + (start - target) * std::exp (-1.0f), 0.3f);

    run (noise (2, 48000 * 8, 0.1f, 10)); // the powers' one-second smoothing forgets the lag
    EXPECT_NEAR (stage.matchDb, target, 0.01f);
}

TEST_F (Stage, AlignedBeforePowerCarriesTheFilterAcrossTheDryLineWrap)
{
    // Blocks of one sample never read across the dry line's end; a block of
    // 10000 after 60000 does. The before-power's filter must see the same
    // samples in the same order either way.
    const auto input = noise (2, 70000, 0.3f, 31);
    match = 1.0f;
    mainStep = [] (juce::AudioBuffer<float>&) {};

    stage.prepare (48000.0);
    run (input, { 1 });
    const auto shelf = stage.beforeWeigher.shelf;
    const auto highPass = stage.beforeWeigher.highPass;

    stage.prepare (48000.0);
    run (input, { 60000, 10000 });
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < 2; ++s)
        {
            EXPECT_EQ (stage.beforeWeigher.shelf.state[ch][s], shelf.state[ch][s]);
            EXPECT_EQ (stage.beforeWeigher.highPass.state[ch][s], highPass.state[ch][s]);
        }
}

TEST (Weigher, StretchesGiveExactlyTheContiguousResult)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        const auto signal = noise (channels, 3000, 0.4f, 41);
        juce::AudioBuffer<float> whole (channels, 3000);
        for (int ch = 0; ch < channels; ++ch)
            whole.copyFrom (ch, 0, signal[(size_t) ch].data(), 3000);

        family::IoStage::Weigher a, b;
        const double expected = a.power (whole, 48000.0);

        family::IoStage::Weigher::Run runs[2];
        for (int r = 0; r < 2; ++r)
            for (int ch = 0; ch < 2; ++ch)
                runs[r].channel[ch] = ch < channels ? signal[(size_t) ch].data() + (r == 0 ? 0 : 1234) : nullptr;
        runs[0].length = 1234;
        runs[1].length = 3000 - 1234;
        EXPECT_EQ (b.power (runs, 2, channels, 48000.0), expected);
        EXPECT_EQ (b.shelf.state[channels - 1][0], a.shelf.state[channels - 1][0]);
        EXPECT_EQ (b.highPass.state[0][1], a.highPass.state[0][1]);
    }
}

// Bypassed, a change of latency fades the old delay's sound out and then the
// new delay's in: each output sample is the input at one delay or the other
// (times a gain from 1 down to 0, or 0 up to 1), never the two mixed, which
// would comb. Both ways, with the fade lengthened by an owner.
TEST_F (Stage, ALatencyChangeDipsBetweenTheDelaysAndNeverMixesThem)
{
    for (const int fadeLength : { 0, 2000 })
        for (const bool shorter : { true, false })
        {
            SCOPED_TRACE (std::to_string (fadeLength) + (shorter ? ", to the shorter delay" : ", to the longer delay"));
            bypass = 1.0f;
            stage.prepare (48000.0, 512);
            if (fadeLength > 0)
                stage.latencyFadeLength = fadeLength;
            const int before = shorter ? 4096 : 0, after = shorter ? 0 : 4096;

            // Every input sample tells its own time: the output says which
            // delay it came from.
            const int total = 20000, changeAt = 9600;
            Signal input (1, std::vector<float> ((size_t) total));
            for (int t = 0; t < total; ++t)
                input[0][(size_t) t] = 1.0f + (float) t;

            latency = before;
            auto first = input;
            first[0].resize ((size_t) changeAt);
            run (first, { 480 });
            latency = after;
            Signal second (1, std::vector<float> (input[0].begin() + changeAt, input[0].end()));
            const auto out = run (second, { 480 });

            int dipped = 0;
            for (int k = 0; k < total - changeAt; ++k)
            {
                const int t = changeAt + k;
                const float y = out[0][(size_t) k];
                const float oldSample = t >= before ? input[0][(size_t) (t - before)] : 0.0f;
                const float newSample = t >= after ? input[0][(size_t) (t - after)] : 0.0f;
                // The old delay under a raised cosine from 1 to 0 over the
                // first half of the fade, then the new one from 0 to 1.
                const float w = std::min (1.0f, (float) (k + 1) / (float) stage.latencyFadeLength);
                const float fadeOut = 0.5f + 0.5f * std::cos (juce::MathConstants<float>::pi * std::min (1.0f, 2.0f * w));
                const float fadeIn = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * std::max (0.0f, 2.0f * w - 1.0f));
                if (y == 0.0f)
                    ++dipped;
                else if (w <= 0.5f)
                    ASSERT_NEAR (y / oldSample, fadeOut, 1e-4f) << "sample " << k;
                else
                    ASSERT_NEAR (y / newSample, fadeIn, 1e-4f) << "sample " << k;
            }
            EXPECT_LE (dipped, 2) << "silent only where both gains are 0";
        }
}
