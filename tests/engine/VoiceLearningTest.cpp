// The voice gate, learning, the correction weight, relearning and the
// hand-over of a learned voice.

#include "EngineTestSupport.h"
#include "CorrectionCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using lirovan::Engine;
using namespace lirovan::test;

namespace
{
    struct VoiceLearning : ::testing::Test
    {
        Engine engine;
        long t = 0;

        void SetUp() override { prepareLikeProcessor (engine, 48000.0, 1); }

        void play (const std::function<float (long)>& signal, long samples) { feed (engine, signal, samples, t); }

        // A voice with a clear resonance: learned, it gives a correction.
        static Engine::Voice peakyVoice (float count)
        {
            Engine::Voice v {};
            for (int b = 0; b < 46; ++b)
                v[(size_t) b] = -40.0f;
            v[20] = -32.0f;
            v[30] = -50.0f;
            v[46] = count;
            return v;
        }
    };
}

TEST_F (VoiceLearning, SilenceIsNeverLearned)
{
    play ([] (long) { return 0.0f; }, 48000);
    EXPECT_EQ (engine.learnedFrames, 0.0f);
    EXPECT_FLOAT_EQ (engine.publishedLevel.load(), -120.0f);
    EXPECT_EQ (engine.publishedVoice[46].load(), 0.0f);
}

TEST_F (VoiceLearning, HissAbove4kHzIsNeverLearnedHoweverLoud)
{
    play (sine (48000.0, 6000.0, 0.9f), 48000);
    EXPECT_EQ (engine.learnedFrames, 0.0f);
    EXPECT_GT (engine.publishedLevel.load(), -10.0f);
}

TEST_F (VoiceLearning, AVoiceIsLearnedFromItsFirstFullFrame)
{
    // Fill the window with the voice; the frame after that is the first
    // whose whole window holds it. Reset the learning just before it.
    play (voiceLike (48000.0, 0.06f), 4096 + 1023);
    engine.relearnRequested = true;
    play (voiceLike (48000.0, 0.06f), 1);

    ASSERT_EQ (engine.learnedFrames, 1.0f);

    // The learned levels are this frame's band levels: the mean power of
    // each band's bins on a full-scale-relative dB scale.
    for (int b = 0; b < Engine::numBands; ++b)
    {
        double sum = 0.0;
        for (int k = engine.bandFirstBin[(size_t) b]; k <= engine.bandLastBin[(size_t) b]; ++k)
            sum += engine.power[(size_t) k];
        const double mean = sum / (engine.bandLastBin[(size_t) b] - engine.bandFirstBin[(size_t) b] + 1);
        const double expected = 10.0 * std::log10 (mean * 4.0 / 16777216.0 + 1e-14);
        EXPECT_NEAR (engine.bandLevel[(size_t) b], expected, 1e-3) << "band " << b;
    }
    EXPECT_NEAR (engine.publishedLevel.load(), -30.0f, 6.0f);
}

TEST_F (VoiceLearning, QuieterFramesAfterALoudPassage)
{
    struct Case { float dropDb; bool learned; };
    for (const auto& c : { Case { 15.0f, false }, Case { 13.0f, true } })
    {
        Engine e;
        prepareLikeProcessor (e, 48000.0, 1);
        long time = 0;
        feed (e, voiceLike (48000.0, 0.2f), 48000, time);
        const float learnedBefore = e.learnedFrames;

        // Skip the frames that straddle the change, then count.
        const float quiet = 0.2f * std::pow (10.0f, -c.dropDb / 20.0f);
        feed (e, voiceLike (48000.0, quiet), 4096, time);
        const float afterCrossing = e.learnedFrames;
        feed (e, voiceLike (48000.0, quiet), 8 * 1024, time);

        EXPECT_GT (afterCrossing, learnedBefore);
        if (c.learned)
            EXPECT_EQ (e.learnedFrames - afterCrossing, 8.0f) << c.dropDb;
        else
            EXPECT_EQ (e.learnedFrames, afterCrossing) << c.dropDb;
    }
}

TEST_F (VoiceLearning, CountSaturatesAndTheWeightGrowsFromOneToThreeSeconds)
{
    play (voiceLike (48000.0, 0.1f), 4096);
    engine.relearnRequested = true;

    // The ring now holds the voice; run frames over it directly.
    float previousWeight = -1.0f;
    for (int frame = 1; frame <= 600; ++frame)
    {
        engine.frame();
        const float count = engine.learnedFrames;
        const float weight = engine.publishedWeight.load();

        ASSERT_EQ (count, std::min ((float) frame, 562.5f)) << frame;
        if (count <= 46.875f)
            ASSERT_EQ (weight, 0.0f) << frame;
        else if (count >= 140.625f)
            ASSERT_EQ (weight, 1.0f) << frame;
        else
            ASSERT_GT (weight, previousWeight) << frame;
        previousWeight = weight;
    }
    EXPECT_EQ (engine.publishedVoice[46].load(), 562.5f);
}

TEST_F (VoiceLearning, StartOverDropsEveryGainAtTheNextFrame)
{
    engine.loadState (peakyVoice (300.0f));
    engine.applyPendingState();
    play ([] (long) { return 0.0f; }, 1024);
    bool anyGain = false;
    for (auto& g : engine.publishedGain)
        anyGain |= g.load() != 0.0f;
    ASSERT_TRUE (anyGain);

    engine.relearnRequested = true;
    play ([] (long) { return 0.0f; }, 1024);

    for (int b = 0; b < Engine::numBands; ++b)
    {
        EXPECT_EQ (engine.currentGain[(size_t) b], 0.0f);
        EXPECT_EQ (engine.publishedGain[(size_t) b].load(), 0.0f);
        EXPECT_EQ (engine.publishedVoice[(size_t) b].load(), -100.0f);
    }
    EXPECT_EQ (engine.learnedFrames, 0.0f);
    EXPECT_FALSE (engine.relearnRequested.load());
    for (int k = 0; k < Engine::numBins; ++k)
        ASSERT_EQ (engine.binGain[(size_t) k], 1.0f);
}

TEST_F (VoiceLearning, ARestoredVoiceAppliesAtOnce)
{
    const auto voice = peakyVoice (300.0f);
    engine.loadState (voice);
    // Saved at once, before any audio, so a save right away keeps it.
    EXPECT_EQ (engine.voiceToSave(), voice);
    EXPECT_TRUE (engine.statePending());

    engine.applyPendingState();

    float correction[46], deviation[46];
    lirovan::correctionFor (engine.bandLevel.data(), correction, deviation);
    for (int b = 0; b < Engine::numBands; ++b)
    {
        EXPECT_EQ (engine.bandLevel[(size_t) b], voice[(size_t) b]);
        EXPECT_EQ (engine.currentGain[(size_t) b], correction[b]) << b; // weight 1
        EXPECT_EQ (engine.targetGain[(size_t) b], correction[b]) << b;
    }
    EXPECT_EQ (engine.learnedFrames, 300.0f);
    EXPECT_EQ (engine.publishedWeight.load(), 1.0f);
    EXPECT_FALSE (engine.statePending());
    EXPECT_EQ (engine.voiceToSave(), voice);
}

TEST_F (VoiceLearning, PendingVoicesThatMustNotBeAdopted)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float count : { 0.0f, -5.0f, nan, inf })
    {
        Engine e;
        prepareLikeProcessor (e, 48000.0, 1);
        e.loadState (peakyVoice (count));
        e.applyPendingState();
        EXPECT_EQ (e.learnedFrames, 0.0f) << count;
        EXPECT_EQ (e.bandLevel[20], -100.0f) << count;
        EXPECT_FALSE (e.statePending()) << count;
    }
}

TEST_F (VoiceLearning, PendingVoiceRepairsBadBandsAndCutsItsCount)
{
    auto voice = peakyVoice (1e6f);
    voice[5] = std::numeric_limits<float>::quiet_NaN();
    voice[6] = -std::numeric_limits<float>::infinity();
    engine.loadState (voice);
    engine.applyPendingState();

    EXPECT_EQ (engine.bandLevel[5], -100.0f);
    EXPECT_EQ (engine.bandLevel[6], -100.0f);
    EXPECT_EQ (engine.learnedFrames, 562.5f);

    // Adopted at most once: a second call changes nothing.
    engine.bandLevel[20] = 0.0f;
    engine.applyPendingState();
    EXPECT_EQ (engine.bandLevel[20], 0.0f);
}

TEST_F (VoiceLearning, AbsurdRestoredVoiceGivesFiniteGains)
{
    auto voice = peakyVoice (300.0f);
    for (int b = 0; b < 46; ++b)
        voice[(size_t) b] = (b % 2) ? 1e30f : -std::numeric_limits<float>::max();
    engine.loadState (voice);
    engine.applyPendingState();
    play (voiceLike (48000.0, 0.1f), 3 * 4096);

    for (int k = 0; k < Engine::numBins; ++k)
        ASSERT_TRUE (std::isfinite (engine.binGain[(size_t) k])) << k;
    for (int i = 0; i < Engine::fftSize; ++i)
        ASSERT_TRUE (std::isfinite (engine.outputRing[0][(size_t) i])) << i;
}

TEST_F (VoiceLearning, QuietBandsAboveALoudVoiceAreMeasuredExactly)
{
    // A loud low tone and a quiet one 60 dB down at 8 kHz: the band around
    // 8 kHz must read the quiet tone, not the rounding of the loud sums.
    const auto loudLow = sine (48000.0, 300.0, 0.5f);
    const auto quietHigh = sine (48000.0, 8000.0, 0.0005f);
    play ([&] (long n) { return loudLow (n) + quietHigh (n); }, 4096 + 1023);
    engine.relearnRequested = true;
    play ([&] (long n) { return loudLow (n) + quietHigh (n); }, 1);
    ASSERT_EQ (engine.learnedFrames, 1.0f);

    Engine reference;
    prepareLikeProcessor (reference, 48000.0, 1);
    long u = 0;
    feed (reference, quietHigh, 4096 + 1024, u);

    // Band 41 is centred near 8 kHz; measured alone the quiet tone gives the
    // same level (the loud tone's leakage there is far below it).
    const int band = 41;
    double alone = 0.0;
    for (int k = engine.bandFirstBin[band]; k <= engine.bandLastBin[band]; ++k)
        alone += reference.power[(size_t) k];
    alone /= (engine.bandLastBin[band] - engine.bandFirstBin[band] + 1);
    const double expected = 10.0 * std::log10 (alone * 4.0 / 16777216.0 + 1e-14);
    EXPECT_NEAR (engine.bandLevel[band], expected, 0.1);
}

TEST_F (VoiceLearning, InfiniteFramesDoNotPinTheLevelFollower)
{
    play (voiceLike (48000.0, 0.1f), 48000);
    const float learned = engine.learnedFrames;

    play ([] (long) { return std::numeric_limits<float>::infinity(); }, 1);
    play ([] (long) { return 0.0f; }, 2 * 4096);
    EXPECT_TRUE (std::isfinite (engine.trackedLevel));

    // Once the infinite sample has left the window, the voice is learned again.
    play (voiceLike (48000.0, 0.1f), 6 * 4096);
    EXPECT_GT (engine.learnedFrames, learned);
    for (int b = 0; b < Engine::numBands; ++b)
        EXPECT_TRUE (std::isfinite (engine.bandLevel[(size_t) b])) << b;
}

// A voice's count is in frames of the rate it was learned at; adopted at
// another rate it stands for the same seconds of voice, so its weight and
// how fast it keeps learning stay what they were.
TEST_F (VoiceLearning, AVoiceCountedAtAnotherRateKeepsItsSeconds)
{
    struct Case
    {
        const char* name;
        double countedAt, adoptedAt;
        float count, expected;
    };
    const Case cases[] {
        { "48 kHz voice at 96 kHz", 48000.0, 96000.0, 93.75f, 187.5f },
        { "48 kHz voice at 192 kHz", 48000.0, 192000.0, 93.75f, 375.0f },
        { "48 kHz voice at 8 kHz", 48000.0, 8000.0, 93.75f, 15.625f },
        { "96 kHz voice at 44.1 kHz", 96000.0, 44100.0, 187.5f, 86.1328125f },
        { "beyond twelve seconds is cut to them", 48000.0, 96000.0, 700.0f, 1125.0f },
        { "same rate", 48000.0, 48000.0, 93.75f, 93.75f },
        { "rate not known: counted at the rate in use", 0.0, 96000.0, 93.75f, 93.75f },
        { "absurd rate: counted at the rate in use", 1.0e9, 96000.0, 93.75f, 93.75f },
    };
    for (const auto& c : cases)
    {
        Engine e;
        e.loadState (peakyVoice (c.count), c.countedAt);
        prepareLikeProcessor (e, c.adoptedAt, 1);
        EXPECT_FLOAT_EQ (e.learnedFrames, c.expected) << c.name;

        // The weight rises from one to three seconds of voice.
        const double seconds = c.expected * Engine::hopSize / c.adoptedAt;
        const double f = std::clamp ((seconds - 1.0) / 2.0, 0.0, 1.0);
        EXPECT_NEAR (e.publishedWeight.load(), (3.0 - 2.0 * f) * f * f, 1e-5) << c.name;

        // Saved again, it says which rate its count is now in.
        double savedRate = 0.0;
        EXPECT_EQ (e.voiceToSave (savedRate)[Engine::numBands], e.learnedFrames) << c.name;
        EXPECT_EQ (savedRate, c.adoptedAt) << c.name;
    }
}

// A preparation at a new rate keeps the voice learned so far as the same
// seconds of voice; until it is adopted, a save gives it with its old rate.
TEST_F (VoiceLearning, AVoiceKeptThroughAPreparationAtAnotherRateKeepsItsWeight)
{
    play (voiceLike (48000.0, 0.1f), 96 * Engine::hopSize);
    const float learned = engine.learnedFrames;
    const float weight = engine.publishedWeight.load();
    ASSERT_GT (weight, 0.1f);
    ASSERT_LT (weight, 0.9f);

    engine.keepVoiceThroughPreparation();
    double pendingRate = 0.0;
    EXPECT_EQ (engine.voiceToSave (pendingRate)[Engine::numBands], learned);
    EXPECT_EQ (pendingRate, 48000.0);

    engine.prepare (96000.0, 1);
    engine.applyPendingState();
    EXPECT_EQ (engine.learnedFrames, 2.0f * learned);
    EXPECT_FLOAT_EQ (engine.publishedWeight.load(), weight);
}
