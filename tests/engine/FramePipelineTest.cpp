// The spectral frame pipeline: rings, framing, windows, band tables and the
// identity of the overlap-add resynthesis.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using lirovan::Engine;
using namespace lirovan::test;

namespace
{
    // Runs a signal through the exchange in the given block sizes and
    // returns the output, one channel.
    std::vector<float> runBlocks (Engine& engine, const std::vector<float>& input,
                                  const std::function<int (int)>& blockSize, bool listen = false)
    {
        // The output has one sample per input sample, at the same index, so a fixed delay shows up
        // as an index offset.
        std::vector<float> out (input.size());
        size_t pos = 0;
        // The block index b goes to blockSize, and the loop ends when pos reaches the input's
        // length. The last block is cut short when blockSize asks for more than is left.
        for (int b = 0; pos < input.size(); ++b)
        {
            // Example: with 30000 samples in blocks of 1 << 20, a single block of 30000 is taken.
            const size_t n = std::min (input.size() - pos, (size_t) blockSize (b));
            for (size_t i = pos; i < pos + n; ++i)
            {
                // Each sample is exchanged on channel 0 and then advanced, the same order that
                // feed uses.
                out[i] = engine.exchange (0, input[i], listen);
                engine.advance();
            }
            pos += n;
        }
        return out;
    }

    // A fixed seed gives the same uniform noise in [-0.5, 0.5) on every run.
    std::vector<float> noise (size_t n, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);
        std::vector<float> v (n);
        for (auto& x : v)
            x = d (rng);
        return v;
    }
}

TEST (FramePipeline, UnityGainsGiveTheInputDelayedByExactly4096ForAnyBlocking)
{
    const auto input = noise (30000, 1);
    // The random blocking draws each block size from this generator, which it captures by
    // reference, so every call gives a new size between 1 and 4096.
    std::mt19937 rng (7);

    const std::vector<std::pair<const char*, std::function<int (int)>>> blockings {
        { "one-sample blocks", [] (int) { return 1; } },
        { "odd blocks", [] (int b) { return b % 2 ? 7 : 509; } },
        { "one big block", [] (int) { return 1 << 20; } },
        { "random blocks", [&rng] (int) { return std::uniform_int_distribution<int> (1, 4096) (rng); } },
    };

    for (const auto& [name, blockSize] : blockings)
    {
        Engine engine;
        // prepareLikeProcessor copies amountTarget into amount, so the correction is off from the
        // first frame.
        engine.amountTarget = 0.0f;
        prepareLikeProcessor (engine, 48000.0, 1);
        const auto out = runBlocks (engine, input, blockSize);

        // Silence but for the transforms' rounding of later input.
        for (size_t i = 0; i < 4096; ++i)
            ASSERT_LT (std::abs (out[i]), 1e-6f) << name << " at " << i;

        double worst = 0.0;
        // Each output sample is checked against the input exactly 4096 samples earlier.
        for (size_t i = 4096; i < out.size(); ++i)
            worst = std::max (worst, (double) std::abs (out[i] - input[i - 4096]));
        EXPECT_LT (worst, 2e-6) << name;
    }
}

TEST (FramePipeline, ListenFormWithUnityGainsIsSilence)
{
    const auto input = noise (20000, 2);
    Engine engine;
    engine.amountTarget = 0.0f;
    prepareLikeProcessor (engine, 48000.0, 1);
    // This runs in the listen form, in blocks of 333 samples.
    const auto out = runBlocks (engine, input, [] (int) { return 333; }, true);

    // Before the first output the listen form plays the delayed dry signal
    // of the cleared ring: silence too.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_LT (std::abs (out[i]), 2e-6f) << i;
}

TEST (FramePipeline, SwitchingListenKeepsTheDryRingAligned)
{
    const auto input = noise (20000, 3);
    Engine engine;
    engine.amountTarget = 0.0f;
    prepareLikeProcessor (engine, 48000.0, 1);

    // Listen for a while, then back to normal: the normal output must still
    // be the input 4096 samples ago.
    std::vector<float> out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Only samples 6000 to 8999 are in the listen form. Every sample before and after is in
        // the normal form.
        out[i] = engine.exchange (0, input[i], i >= 6000 && i < 9000);
        engine.advance();
    }
    // The check starts at 9000, the first sample back in the normal form.
    for (size_t i = 9000; i < input.size(); ++i)
        ASSERT_NEAR (out[i], input[i - 4096], 2e-6f) << i;
}

TEST (FramePipeline, FramesFallEvery1024SamplesAcrossBlocks)
{
    Engine engine;
    prepareLikeProcessor (engine, 48000.0, 2);
    // Taking the count before feeding means only frames made during the feed are compared.
    const int before = engine.frameCount;
    long t = 0;

    feed (engine, [] (long) { return 0.0f; }, 5000, t);
    // 5000 samples give frames at 1024, 2048, 3072 and 4096. That is 4 frames, leaving 5000 - 4096
    // = 904 samples into the next hop.
    EXPECT_EQ (engine.frameCount - before, 4);
    EXPECT_EQ (engine.hopCount, 904);

    Engine single;
    prepareLikeProcessor (single, 48000.0, 1);
    long u = 0;
    // 1024 one-sample calls make exactly one frame, and the hop count wraps back to 0.
    for (int b = 0; b < 1024; ++b)
        feed (single, [] (long) { return 0.0f; }, 1, u);
    EXPECT_EQ (single.frameCount, 1);
    EXPECT_EQ (single.hopCount, 0);
}

namespace
{
    // The power spectrum of the frame the engine just analysed, computed
    // independently as a direct discrete Fourier transform in double precision.
    std::vector<float> referencePower (const Engine& engine, const std::vector<float>& lastSamples)
    {
        constexpr size_t n = 4096;
        std::vector<double> in (n), cosine (n), sine (n);
        for (size_t t = 0; t < n; ++t)
        {
            // The frame is the last 4096 samples played, each multiplied by the engine's own
            // window, so only the transform itself is being checked.
            in[t] = (double) (lastSamples[lastSamples.size() - n + t] * engine.window[t]);
            const double angle = 2.0 * 3.14159265358979323846 * (double) t / (double) n;
            cosine[t] = std::cos (angle);
            sine[t] = std::sin (angle);
        }
        std::vector<float> p (Engine::numBins);
        for (size_t k = 0; k < p.size(); ++k)
        {
            double re = 0.0, im = 0.0;
            for (size_t t = 0; t < n; ++t)
            {
                // (k * t) mod n picks the same angle as k * t, because sine and cosine repeat
                // every n steps. One table of n values serves every bin.
                const size_t turn = (k * t) % n;
                re += in[t] * cosine[turn];
                // The imaginary part is subtracted, which gives the forward transform's sign.
                im -= in[t] * sine[turn];
            }
            p[k] = (float) (re * re + im * im);
        }
        return p;
    }

    void expectPowerNear (const std::vector<float>& actual, const std::vector<float>& expected, float scale)
    {
        // The tolerance is 1e-5 of the largest expected power, so quiet bins are held to the same
        // absolute error as loud ones.
        const float peak = *std::max_element (expected.begin(), expected.end());
        for (size_t k = 0; k < expected.size(); ++k)
            ASSERT_NEAR (actual[k], expected[k] * scale, 1e-5f * peak) << k;
    }
}

TEST (FramePipeline, MonoUsesOnlyTheFirstSlotAndItsOwnPower)
{
    Engine engine;
    prepareLikeProcessor (engine, 48000.0, 1);
    std::vector<float> played;
    for (long t = 0; t < 4096; ++t)
    {
        // A sine with a small repeating 7-step pattern added, so the spectrum has more than one
        // line.
        played.push_back (0.5f * (float) std::sin (0.13 * (double) t) + 0.01f * (float) (t % 7));
        engine.exchange (0, played.back(), false);
        engine.advance();
    }

    // A mono engine never writes the second channel slot of either ring.
    for (int n = 0; n < Engine::fftSize; ++n)
    {
        ASSERT_EQ (engine.inputRing[1][(size_t) n], 0.0f);
        ASSERT_EQ (engine.outputRing[1][(size_t) n], 0.0f);
    }

    // The power spectrum is the channel's own, not halved.
    expectPowerNear (engine.power, referencePower (engine, played), 1.0f);
}

TEST (FramePipeline, StereoPowerIsTheMeanOfTheChannels)
{
    Engine engine;
    prepareLikeProcessor (engine, 48000.0, 2);
    std::vector<float> played;
    for (long t = 0; t < 4096; ++t)
    {
        played.push_back (0.5f * (float) std::sin (0.1 * (double) t));
        engine.exchange (0, played.back(), false);
        // Channel 1 is silent, so the mean of the two channels' power is half of channel 0's. That
        // is why the check below uses a scale of 0.5.
        engine.exchange (1, 0.0f, false);
        engine.advance();
    }
    expectPowerNear (engine.power, referencePower (engine, played), 0.5f);
}

TEST (FramePipeline, WindowIsSquareRootHann)
{
    Engine engine;
    prepareLikeProcessor (engine, 48000.0, 1);
    // For a square-root Hann window of length 4096, the value is 0 at the start and 1 at the
    // centre. At a quarter of the length the Hann value is 0.5, so the window there is sqrt(0.5).
    EXPECT_EQ (engine.window[0], 0.0f);
    EXPECT_EQ (engine.window[2048], 1.0f);
    EXPECT_NEAR (engine.window[1024], std::sqrt (0.5f), 1e-7f);
    // Applied twice with four frames overlapping, the windows sum to 2.
    for (int n = 0; n < 1024; n += 11)
    {
        // Every 11th offset in the first hop is checked, summing the squared window at the four
        // positions 1024 apart.
        float sum = 0.0f;
        for (int f = 0; f < 4; ++f)
            sum += engine.window[(size_t) (n + 1024 * f)] * engine.window[(size_t) (n + 1024 * f)];
        ASSERT_NEAR (sum, 2.0f, 1e-5f);
    }
}

TEST (FramePipeline, RepreparationClearsTheRingsAndFollowsTheRate)
{
    Engine engine;
    prepareLikeProcessor (engine, 48000.0, 1);
    // The expected values follow from 48000 / 1024 = 46.875 frames per second: 12 × 46.875 =
    // 562.5, 3 × 46.875 = 140.625, and 1.5 / 46.875 = 0.032.
    EXPECT_FLOAT_EQ (engine.learnFramesMax, 562.5f);
    EXPECT_FLOAT_EQ (engine.weightEndFrames, 140.625f);
    EXPECT_FLOAT_EQ (engine.weightStartFrames, 46.875f);
    EXPECT_FLOAT_EQ (engine.gainStep, 0.032f);
    EXPECT_NEAR (engine.trackRelease, 0.01707f, 1e-5f);

    long t = 0;
    feed (engine, sine (48000.0, 440.0, 0.5f), 10000, t);

    // Preparing again at 44100 Hz resets the ring position and hop count. learnFramesMax becomes
    // 12 × 44100 / 1024 ≈ 516.8.
    prepareLikeProcessor (engine, 44100.0, 1);
    EXPECT_EQ (engine.ringPos, 0);
    EXPECT_EQ (engine.hopCount, 0);
    EXPECT_NEAR (engine.learnFramesMax, 12.0 * 44100.0 / 1024.0, 1e-3);

    // The output restarts with 4096 samples of silence.
    for (int i = 0; i < 4096; ++i)
    {
        // A constant 0.25 input still gives near-silence for 4096 samples, because the ring was
        // cleared.
        ASSERT_LT (std::abs (engine.exchange (0, 0.25f, false)), 1e-6f) << i;
        engine.advance();
    }
}

TEST (FramePipeline, BandTablesAtCommonRates)
{
    // Each row gives a rate, a band index, and that band's expected first and last bin.
    struct Row { double rate; int band, first, last; };
    const Row rows[] {
        { 48000.0, 0, 1, 16 },   { 48000.0, 4, 1, 19 },     { 48000.0, 24, 86, 105 },
        { 48000.0, 30, 179, 203 }, { 48000.0, 45, 1016, 1146 },
        { 44100.0, 0, 1, 17 },   { 44100.0, 45, 1106, 1247 },
    };

    for (const auto& row : rows)
    {
        Engine engine;
        prepareLikeProcessor (engine, row.rate, 1);
        // At 48000 Hz a bin is 48000 / 4096 ≈ 11.72 Hz wide, so band 0's bins 1 to 16 span about
        // 11.7 to 187.5 Hz.
        EXPECT_EQ (engine.bandFirstBin[(size_t) row.band], row.first) << row.rate << " band " << row.band;
        EXPECT_EQ (engine.bandLastBin[(size_t) row.band], row.last) << row.rate << " band " << row.band;
    }
}

TEST (FramePipeline, BandTablesStayInsideTheSpectrumAtEveryRate)
{
    // The rates run from 8000 Hz, where the higher bands would reach past 2048 bins, up to 384000
    // Hz.
    for (double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 23800.0, 32000.0, 44100.0, 96000.0, 192000.0, 384000.0 })
    {
        Engine engine;
        prepareLikeProcessor (engine, rate, 1);
        for (int b = 0; b < Engine::numBands; ++b)
        {
            const int first = engine.bandFirstBin[(size_t) b], last = engine.bandLastBin[(size_t) b];
            // Each band must start at bin 1 or above, end at bin 2048 or below, and cover at least
            // two bins.
            EXPECT_GE (first, 1) << rate << " band " << b;
            EXPECT_LE (last, 2048) << rate << " band " << b;
            EXPECT_GE (last - first, 1) << rate << " band " << b;
        }
        EXPECT_GE (engine.lowBinsEnd, 0);
        EXPECT_LE (engine.lowBinsEnd, Engine::numBins);

        // A loud voice at this rate runs frames without touching memory
        // outside the tables (the sanitizer build checks the reads).
        long t = 0;
        // 8192 samples make eight frames, so the band levels are computed several times before
        // they are checked.
        feed (engine, voiceLike (rate, 0.3f), 8192, t);
        for (int b = 0; b < Engine::numBands; ++b)
            EXPECT_TRUE (std::isfinite (engine.bandLevel[(size_t) b])) << rate;
    }
}

TEST (FramePipeline, LowBinsEndFollowsTheRate)
{
    // 341 × 48000 / 4096 ≈ 3996 Hz and 371 × 44100 / 4096 ≈ 3994 Hz. At 8000 Hz, 2048 bins reach
    // 4000 Hz.
    for (auto [rate, expected] : { std::pair { 48000.0, 341 }, { 44100.0, 371 }, { 8000.0, 2048 } })
    {
        Engine engine;
        prepareLikeProcessor (engine, rate, 1);
        EXPECT_EQ (engine.lowBinsEnd, expected) << rate;
    }
}

TEST (FramePipeline, BlockProcessingEqualsTheSampleBySampleExchange)
{
    // Two engines with a learned correction and a high-pass moving, one fed
    // a sample at a time, one a block at a time: the outputs must be equal
    // bit for bit, in both forms, for any blocking.
    Engine bySample, byBlock;
    for (auto* e : { &bySample, &byBlock })
    {
        prepareLikeProcessor (*e, 44100.0, 2);
        // The corner starts below 120 Hz, so it glides during the run and the bin gains keep
        // changing.
        e->highPassTarget = 120.0f;
    }
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> d (-0.3f, 0.3f);
    std::uniform_int_distribution<int> sizes (1, 3000);

    std::vector<float> left, right;
    for (int block = 0; block < 60; ++block)
    {
        const int n = sizes (rng);
        // The listen form is used in blocks 3, 10, 17 and so on, so switching between forms is
        // compared too.
        const bool listen = block % 7 == 3;
        left.resize ((size_t) n);
        right.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = d (rng) + 0.3f * (float) std::sin (0.02 * (block * 3000 + i));
            right[(size_t) i] = d (rng);
        }
        // These copies keep the same input for byBlock, because exchange overwrites left and right
        // with the output.
        auto l2 = left, r2 = right;

        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = bySample.exchange (0, left[(size_t) i], listen);
            right[(size_t) i] = bySample.exchange (1, right[(size_t) i], listen);
            bySample.advance();
        }
        // process reads and writes the two channel buffers in place.
        float* channels[] { l2.data(), r2.data() };
        byBlock.process (channels, 2, n, listen);

        // Vector equality compares every float exactly.
        ASSERT_EQ (left, l2) << "block " << block;
        ASSERT_EQ (right, r2) << "block " << block;
    }
    // A learned correction shows the equality held with gains that were not all unity.
    EXPECT_GT (byBlock.learnedFrames, 0.0f);
    EXPECT_EQ (byBlock.ringPos, bySample.ringPos);
    EXPECT_EQ (byBlock.hopCount, bySample.hopCount);
}
