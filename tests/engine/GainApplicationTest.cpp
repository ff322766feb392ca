// Correction refresh, slew limit, amount and high-pass glides, bin gains.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using lirovan::Engine;
using namespace lirovan::test;

namespace
{
    Engine::Voice voiceWithPeakAt (int band, float count)
    {
        Engine::Voice v {};
        for (int b = 0; b < 46; ++b)
            v[(size_t) b] = -40.0f;
        v[(size_t) band] = -30.0f;
        v[46] = count;
        return v;
    }

    float binFrequency (const Engine& e, int k) { return (float) (k * e.sampleRate / Engine::fftSize); }
}

TEST (GainApplication, AmountZeroGivesExactlyUnityBinGains)
{
    Engine engine;
    engine.amountTarget = 0.0f;
    prepareLikeProcessor (engine, 48000.0, 1);
    engine.loadState (voiceWithPeakAt (20, 300.0f));
    engine.applyPendingState();
    engine.frame();

    for (int k = 0; k < Engine::numBins; ++k)
        ASSERT_EQ (engine.binGain[(size_t) k], 1.0f) << k;
}

TEST (GainApplication, AmountGlidesByAtMostAFifthPerFrame)
{
    Engine engine;
    engine.amountTarget = 0.7f;
    prepareLikeProcessor (engine, 48000.0, 1);
    engine.amountTarget = 1.0f;
    engine.frame();
    EXPECT_NEAR (engine.amount, 0.9f, 1e-6f);
    engine.frame();
    EXPECT_EQ (engine.amount, 1.0f);

    engine.amountTarget = 0.0f;
    for (int i = 0; i < 4; ++i)
        engine.frame();
    EXPECT_GT (engine.amount, 0.0f);
    engine.frame();
    EXPECT_NEAR (engine.amount, 0.0f, 1e-6f);
}

TEST (GainApplication, HighPassGlidesAQuarterOfTheOctavesPerFrame)
{
    Engine engine;
    prepareLikeProcessor (engine, 48000.0, 1);
    ASSERT_EQ (engine.highPass, 20.0f);
    engine.highPassTarget = 80.0f;
    engine.frame();
    EXPECT_NEAR (engine.highPass, 28.28f, 0.01f);
    engine.frame();
    EXPECT_NEAR (engine.highPass, 36.68f, 0.01f);

    // Back to off: the filter drops out once the corner passes 20.5 Hz,
    // 17 frames from 400 Hz.
    engine.highPass = 400.0f;
    engine.highPassTarget = 20.0f;
    int frames = 0;
    while (engine.highPass > 20.5f && frames < 100)
    {
        engine.frame();
        ++frames;
    }
    EXPECT_EQ (frames, 17);
    engine.frame();
    for (int k = 0; k < Engine::numBins; ++k)
        ASSERT_EQ (engine.binGain[(size_t) k], 1.0f) << k;
}

TEST (GainApplication, HighPassIsAThirdOrderButterworthMagnitude)
{
    // At 40960 Hz the bins fall on multiples of 10 Hz.
    Engine engine;
    engine.amountTarget = 0.0f;
    prepareLikeProcessor (engine, 40960.0, 1);
    engine.highPass = engine.highPassTarget = 100.0f;
    engine.frame();

    const auto db = [&] (int k) { return 20.0f * std::log10 (engine.binGain[(size_t) k]); };
    EXPECT_NEAR (db (10), -3.0103f, 1e-3f); // 100 Hz
    EXPECT_NEAR (db (5), -18.13f, 0.01f);   // 50 Hz
    EXPECT_GT (db (100), -0.00001f);        // 1000 Hz
    EXPECT_LT (engine.binGain[0], 1e-9f);   // DC
}

TEST (GainApplication, BinGainsFollowBandCentresInDecibels)
{
    Engine engine;
    engine.amountTarget = 1.0f;
    prepareLikeProcessor (engine, 48000.0, 1);
    // Set the applied band gains directly: a ramp in dB across the bands.
    for (int b = 0; b < 46; ++b)
        engine.currentGain[(size_t) b] = (float) b * 0.1f - 2.0f;
    engine.frame(); // silence: not voiced, frame 1 is no refresh frame

    for (int k = 0; k < Engine::numBins; ++k)
    {
        const double f = binFrequency (engine, k);
        const float gainDb = 20.0f * std::log10 (engine.binGain[(size_t) k]);
        if (f < 70.0 || f > 12671.353515625)
        {
            ASSERT_NEAR (gainDb, 0.0f, 1e-5f) << k;
        }
        else
        {
            // On a straight line between band centres of a ramp, the gain
            // is the ramp itself at the bin's band position.
            const double x = 6.0 * std::log2 (f / 70.0);
            ASSERT_NEAR (gainDb, x * 0.1 - 2.0, 2e-4) << k;
        }
    }
}

TEST (GainApplication, GainsMoveAtTheirSlewRateWhileVoicedAndAQuarterAsFastInPauses)
{
    Engine engine;
    engine.amountTarget = 1.0f;
    prepareLikeProcessor (engine, 48000.0, 1);
    engine.weightStartFrames = -2.0f; // full weight from the start
    engine.weightEndFrames = -1.0f;
    long t = 0;

    // Fill the ring with voice, then learn a fixed voice by restoring it
    // with the weight at zero, so the gains start at 0.
    feed (engine, voiceLike (48000.0, 0.1f), 4096, t);
    for (int b = 0; b < 46; ++b)
        engine.currentGain[(size_t) b] = 0.0f;

    engine.frame();
    ASSERT_GT (engine.learnedFrames, 0.0f);
    float maxStep = 0.0f;
    for (int b = 0; b < 46; ++b)
        maxStep = std::max (maxStep, std::abs (engine.currentGain[(size_t) b]));
    EXPECT_NEAR (maxStep, 0.032f, 1e-6f);

    // In silence (unvoiced frames) the gains move only on every 4th frame.
    Engine pause;
    pause.amountTarget = 1.0f;
    prepareLikeProcessor (pause, 48000.0, 1);
    pause.loadState (voiceWithPeakAt (20, 300.0f));
    pause.applyPendingState();
    const auto target = pause.targetGain;
    for (int b = 0; b < 46; ++b)
        pause.currentGain[(size_t) b] = 0.0f;

    int moved = 0;
    for (int i = 0; i < 8; ++i)
    {
        const float before = pause.currentGain[20];
        pause.frame();
        moved += pause.currentGain[20] != before;
    }
    EXPECT_EQ (moved, 2);
    EXPECT_NEAR (pause.currentGain[20], std::max (target[20], -2.0f * pause.gainStep), 1e-6f);
}

TEST (GainApplication, DisplaySnapshotKeepsItsValuesWithoutAudio)
{
    Engine engine;
    prepareLikeProcessor (engine, 48000.0, 1);
    engine.loadState (voiceWithPeakAt (20, 300.0f));
    engine.applyPendingState();
    engine.frame();

    std::array<float, 46> gains {};
    for (int b = 0; b < 46; ++b)
        gains[(size_t) b] = engine.publishedGain[(size_t) b].load();
    EXPECT_NE (gains[20], 0.0f);
    EXPECT_FLOAT_EQ (gains[20], engine.currentGain[20] * engine.amount);

    // No frame, no change.
    for (int b = 0; b < 46; ++b)
        EXPECT_EQ (engine.publishedGain[(size_t) b].load(), gains[(size_t) b]);
}

TEST (GainApplication, BinGainsAgreeWithTenToTheDbOverTwentyAcrossTheRange)
{
    // Band gains spanning the correction's whole range (-8 to +4 dB), at
    // full amount: every bin's gain must be 10^(dB/20) to float rounding.
    Engine engine;
    engine.amountTarget = 1.0f;
    prepareLikeProcessor (engine, 48000.0, 1);
    for (int b = 0; b < 46; ++b)
        engine.currentGain[(size_t) b] = -8.0f + 12.0f * (float) ((b * 7) % 46) / 45.0f;
    engine.frame();

    for (int k = 0; k < Engine::numBins; ++k)
    {
        const int i = engine.binBandIndex[(size_t) k];
        float db = 0.0f;
        if (i >= 0)
        {
            const float a = engine.currentGain[(size_t) i], b = engine.currentGain[(size_t) i + 1];
            db = a + (b - a) * (engine.binBandX[(size_t) k] - (float) i);
        }
        const float expected = std::pow (10.0f, db / 20.0f);
        ASSERT_NEAR (engine.binGain[(size_t) k], expected, 4e-7f * expected) << "bin " << k << " at " << db << " dB";
    }
}

// An adopted voice's correction is in the bin gains at once, with the amount
// and the corner in force, and the first frame after it keeps them: a filter
// started from the bin gains right after an adoption applies what the frames
// apply. A voice, no voice, and a voice with the high-pass up.
TEST (GainApplication, AnAdoptedVoiceIsInTheBinGainsAtOnce)
{
    struct Case
    {
        const char* name;
        Engine::Voice voice;
        float highPass;
    };
    Engine::Voice none {};
    none.fill (-100.0f);
    none[46] = 0.0f;
    const Case cases[] { { "a voice", voiceWithPeakAt (31, 300.0f), 20.0f },
                         { "no voice, high-pass up", none, 150.0f },
                         { "a voice, high-pass up", voiceWithPeakAt (31, 300.0f), 150.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Engine engine;
        engine.amountTarget = 1.0f;
        engine.highPassTarget = c.highPass;
        prepareLikeProcessor (engine, 48000.0, 1);
        engine.highPass = c.highPass;
        // A voice learned earlier, so the adoption has something to replace.
        engine.loadState (voiceWithPeakAt (10, 300.0f));
        engine.applyPendingState();

        engine.loadState (c.voice);
        if (c.voice[46] <= 0.0f)
            engine.clearState();
        ASSERT_TRUE (engine.applyPendingState());
        const std::vector<float> adopted (engine.binGain.begin(), engine.binGain.end());
        engine.frame();
        float worst = 0.0f, deepest = 1.0f;
        for (int k = 0; k < Engine::numBins; ++k)
        {
            worst = std::max (worst, std::abs (engine.binGain[(size_t) k] - adopted[(size_t) k]));
            deepest = std::min (deepest, adopted[(size_t) k]);
        }
        EXPECT_LT (worst, 1.0e-6f);
        EXPECT_LT (deepest, 0.8f) << "a correction or a corner to apply";
    }
}
