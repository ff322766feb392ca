#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace
{
    using Gains = std::array<float, lirovan::Engine::numBands>;

    // A smooth voice: 140 Hz sung with a 6 % vibrato, every harmonic up to
    // Nyquist falling 6 dB per octave, its level rising and falling 12 dB
    // four times a second like syllables. The vibrato spreads the harmonics
    // over the bands, so that from 800 Hz up its learned levels are a smooth
    // slope at any rate (below, how the bins split the harmonics differs
    // with the rate).
    std::vector<float> smoothVoice (double rate, double seconds)
    {
        const int harmonics = (int) (0.5 * rate / (140.0 * 1.06));
        std::vector<std::complex<double>> start ((size_t) harmonics + 1);
        for (int k = 1; k <= harmonics; ++k)
            start[(size_t) k] = std::polar (0.1 / k, 0.7 * k * k);

        std::vector<float> out ((size_t) (seconds * rate));
        double phase = 0.0;
        for (size_t n = 0; n < out.size(); ++n)
        {
            const double t = (double) n / rate;
            phase = std::fmod (phase + 2.0 * M_PI * 140.0 * (1.0 + 0.06 * std::sin (2.0 * M_PI * 5.5 * t)) / rate, 2.0 * M_PI);
            const auto z = std::polar (1.0, phase);
            std::complex<double> zk = 1.0;
            double x = 0.0;
            for (int k = 1; k <= harmonics; ++k)
            {
                zk *= z;
                x += (zk * start[(size_t) k]).imag();
            }
            out[n] = (float) (x * (0.625 + 0.375 * std::sin (2.0 * M_PI * 4.0 * t)));
        }
        return out;
    }

    struct Learned
    {
        Gains target {};
        int carried = 0;
    };

    // What the engine corrects once it has learned five seconds of the voice.
    Learned learnAt (double rate)
    {
        auto engine = std::make_unique<lirovan::Engine>();
        lirovan::test::prepareLikeProcessor (*engine, rate, 1);
        auto voice = smoothVoice (rate, 5.0);
        float* channels[] { voice.data() };
        engine->process (channels, 1, (int) voice.size(), false);
        EXPECT_FLOAT_EQ (engine->correctionWeight (engine->learnedFrames), 1.0f) << rate;
        return { engine->targetGain, engine->bandsCarried };
    }
}

TEST (SampleRateCorrection, CarriedBandsGetWhatTheyGetAt48kHz)
{
    const auto reference = learnAt (48000.0);
    ASSERT_EQ (reference.carried, 46);
    constexpr int firstSmoothBand = 21; // 792 Hz
    for (int b = firstSmoothBand; b < 46; ++b)
        ASSERT_LT (std::abs (reference.target[(size_t) b]), 0.25f) << "at 48 kHz the voice is smooth from band " << firstSmoothBand;

    struct Case
    {
        double rate;
        int carried; // the bands whose whole range lies below Nyquist
    };
    for (const auto& c : { Case { 8000.0, 35 }, Case { 11025.0, 38 }, Case { 16000.0, 41 }, Case { 22050.0, 44 } })
    {
        const auto learned = learnAt (c.rate);
        EXPECT_EQ (learned.carried, c.carried) << c.rate;
        for (int b = 0; b < 46; ++b)
        {
            const auto band = (size_t) b;
            if (b >= c.carried)
            {
                EXPECT_EQ (learned.target[band], 0.0f) << c.rate << " Hz, band " << b << " lies beyond Nyquist";
            }
            else if (b >= firstSmoothBand)
            {
                EXPECT_NEAR (learned.target[band], reference.target[band], 0.5f) << c.rate << " Hz, band " << b;
            }
        }
    }
}
