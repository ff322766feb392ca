// Tone: the tilt of the target around 1 kHz, as the bin gains carry it.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using lirovan::Engine;
using namespace lirovan::test;

namespace
{
    // A voice with a peak, learned long enough for the whole correction.
    Engine::Voice learnedVoice (float count = 300.0f)
    {
        Engine::Voice v {};
        for (int b = 0; b < Engine::numBands; ++b)
            v[(size_t) b] = -40.0f - 0.2f * (float) b;
        v[18] = -30.0f;
        v[Engine::numBands] = count;
        return v;
    }

    struct Settings
    {
        float tone = 0.0f;
        float amount = 1.0f;
        bool voice = true;
        float count = 300.0f;
    };

    // An engine prepared with these settings, one frame on.
    std::unique_ptr<Engine> engineWith (Settings s, double rate = 48000.0)
    {
        auto engine = std::make_unique<Engine>();
        engine->amountTarget = s.amount;
        engine->toneTarget = engine->tone = s.tone;
        prepareLikeProcessor (*engine, rate, 1);
        if (s.voice)
        {
            engine->loadState (learnedVoice (s.count));
            engine->applyPendingState();
        }
        engine->frame();
        return engine;
    }

    int binAt (const Engine& e, double frequency) { return (int) std::lround (frequency * Engine::fftSize / e.sampleRate); }
    double frequencyOf (const Engine& e, int k) { return k * e.sampleRate / Engine::fftSize; }
    double decibels (float gain) { return 20.0 * std::log10 ((double) gain); }

    // The tilt as a user reads it: full at 70 Hz and below and at
    // 12.67 kHz and above, nothing at 1 kHz, straight on octaves between.
    double tiltAt (double frequency, double edges)
    {
        const double octaves = std::log2 (frequency / 1000.0);
        if (octaves < 0.0)
            return edges * std::max (-1.0, octaves / std::log2 (1000.0 / 70.0));
        return edges * std::min (1.0, octaves / std::log2 (12671.353515625 / 1000.0));
    }
}

TEST (ToneTilt, TiltsTheCorrectionAroundOneKilohertz)
{
    struct Case
    {
        float tone, amount;
        double frequency;
    };
    const Case cases[] {
        { 6.0f, 1.0f, 30.0 },
        { 6.0f, 1.0f, 70.0 },
        { 6.0f, 1.0f, 264.6 },
        { 6.0f, 1.0f, 1000.0 },
        { 6.0f, 1.0f, 3560.0 },
        { 6.0f, 1.0f, 12671.4 },
        { 6.0f, 1.0f, 20000.0 },
        { -6.0f, 1.0f, 40.0 },
        { -6.0f, 1.0f, 500.0 },
        { -6.0f, 1.0f, 8000.0 },
        { -6.0f, 1.0f, 16000.0 },
        { 3.0f, 0.5f, 60.0 },
        { 3.0f, 0.5f, 6000.0 },
        { 6.0f, 0.0f, 15000.0 },
    };

    for (const auto& c : cases)
    {
        const auto tilted = engineWith ({ c.tone, c.amount });
        const auto plain = engineWith ({ 0.0f, c.amount });
        const int k = binAt (*tilted, c.frequency);
        const double expected = tiltAt (std::max (frequencyOf (*tilted, k), 1.0), c.tone * c.amount);
        const double tilt = decibels (tilted->binGain[(size_t) k]) - decibels (plain->binGain[(size_t) k]);
        EXPECT_NEAR (tilt, expected, 0.02) << "tone " << c.tone << ", amount " << c.amount << ", " << c.frequency << " Hz";
    }

    // The display shows the correction with its tilt.
    const auto tilted = engineWith ({ 6.0f, 1.0f });
    const auto plain = engineWith ({ 0.0f, 1.0f });
    EXPECT_NEAR (tilted->publishedGain[0].load() - plain->publishedGain[0].load(), -6.0f, 1e-4f);
    EXPECT_NEAR (tilted->publishedGain[45].load() - plain->publishedGain[45].load(), 6.0f, 1e-4f);
}

TEST (ToneTilt, ComesInWithTheLearnedVoice)
{
    // Nothing learned: no target to tilt, the sound passes unchanged.
    const auto unlearned = engineWith ({ 6.0f, 1.0f, false });
    for (int k = 0; k < Engine::numBins; ++k)
        ASSERT_EQ (unlearned->binGain[(size_t) k], 1.0f) << k;

    // Half way through the fade-in of the correction, half the tilt.
    Engine reference;
    reference.prepare (48000.0, 1);
    const float halfWay = 0.5f * (reference.weightStartFrames + reference.weightEndFrames);
    ASSERT_FLOAT_EQ (reference.correctionWeight (halfWay), 0.5f);
    const auto tilted = engineWith ({ 6.0f, 1.0f, true, halfWay });
    const auto plain = engineWith ({ 0.0f, 1.0f, true, halfWay });
    const int k = binAt (*tilted, 16000.0);
    EXPECT_NEAR (decibels (tilted->binGain[(size_t) k]) - decibels (plain->binGain[(size_t) k]), 3.0, 0.01);
}

TEST (ToneTilt, GlidesAcrossItsRangeInFiveFramesAndComesBackExactly)
{
    const auto untouched = engineWith ({ 0.0f, 1.0f });
    auto engine = engineWith ({ 0.0f, 1.0f });

    engine->toneTarget = 6.0f;
    const float expected[] { 2.4f, 4.8f, 6.0f };
    for (const float step : expected)
    {
        engine->frame();
        EXPECT_NEAR (engine->tone, step, 1e-5f);
    }

    engine->toneTarget = -6.0f;
    for (int i = 0; i < 4; ++i)
        engine->frame();
    EXPECT_GT (engine->tone, -6.0f);
    engine->frame();
    EXPECT_NEAR (engine->tone, -6.0f, 1e-5f);

    // Back at 0 the bin gains are those of an engine never tilted, bit for bit.
    engine->toneTarget = 0.0f;
    for (int i = 0; i < 3; ++i)
        engine->frame();
    ASSERT_EQ (engine->tone, 0.0f);
    for (int i = 0; i < 11; ++i)
        untouched->frame();
    ASSERT_EQ (engine->frameCount, untouched->frameCount);
    for (int k = 0; k < Engine::numBins; ++k)
        ASSERT_EQ (engine->binGain[(size_t) k], untouched->binGain[(size_t) k]) << k;
    for (int b = 0; b < Engine::numBands; ++b)
        ASSERT_EQ (engine->publishedGain[(size_t) b].load(), untouched->publishedGain[(size_t) b].load()) << b;
}
