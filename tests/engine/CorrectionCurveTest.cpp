/*
 * Tests lirovan::correctionFor, which turns 46 band levels into a per-band correction gain and a
 * per-band deviation. Each test builds levels (flat, one band raised or lowered, alternating
 * extremes, huge values) and checks both output arrays band by band. Together they pin the
 * expected behaviour: a dead zone, separate soft limits for cuts (-8 dB) and boosts (+4 dB), half
 * the centre gain spread to each neighbour, tapers at the ends and above 6 kHz, no boosts in the
 * low bands, and no effect from bands beyond the carried count.
 */
#include "CorrectionCurve.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using lirovan::correctionFor;

namespace
{
    using Bands = std::array<float, 46>;

    // Both arrays are zero-filled, so any band the function does not write shows up as 0.
    struct Result
    {
        Bands correction {}, deviation {};
    };

    // Uses the three-argument call; the last test checks that this matches passing 46 carried
    // bands.
    Result run (const Bands& levels)
    {
        Result r;
        correctionFor (levels.data(), r.correction.data(), r.deviation.data());
        return r;
    }

    // Every band sits at floorLevel except one; with the default floor of -40, a level of -34 is a
    // 6 dB peak.
    Bands flatWith (int band, float level, float floorLevel = -40.0f)
    {
        Bands b;
        b.fill (floorLevel);
        b[(size_t) band] = level;
        return b;
    }
}

TEST (CorrectionCurve, FlatLevelsNeedNoCorrection)
{
    for (float level : { -100.0f, -40.0f, 0.0f })
    {
        Bands flat;
        flat.fill (level);
        const auto r = run (flat);
        for (int b = 0; b < 46; ++b)
        {
            EXPECT_EQ (r.correction[(size_t) b], 0.0f) << level << " band " << b;
            EXPECT_EQ (r.deviation[(size_t) b], 0.0f) << level << " band " << b;
        }
    }
}

TEST (CorrectionCurve, SinglePeaksAndValleys)
{
    struct Case
    {
        const char* name;
        int band;
        float level, deviation, centre, neighbours;
    };
    // The tanh arguments follow one pattern: -0.825 = -1.5 × (5.4 - 1) / 8 for the cut, and 1.875
    // = 1.5 × (6 - 1) / 4 for the boost. That is the deviation less 1 dB, scaled against the 8 dB
    // cut limit or the 4 dB boost limit. The centre band gets half of the result.
    const float cut = 0.5f * 8.0f * std::tanh (-0.825f);
    const float boost = 0.5f * 4.0f * std::tanh (1.875f);
    // The fields are band, level, expected deviation, expected centre gain and expected gain of
    // each neighbour. The neighbour gain is always half the centre gain.
    const Case cases[] {
        { "6 dB peak", 20, -34.0f, 5.4f, cut, 0.5f * cut },
        { "6 dB valley", 20, -46.0f, -6.0f, boost, 0.5f * boost },
        { "20 dB notch is left alone", 20, -60.0f, -20.0f, 0.0f, 0.0f },
        { "within the dead zone", 20, -40.9f, -0.9f, 0.0f, 0.0f },
        // Band 40 lies above 6 kHz: 0.6 of the same cut.
        { "peak at 7 kHz", 40, -34.0f, 5.4f, 0.6f * cut, 0.6f * 0.5f * cut },
    };

    for (const auto& c : cases)
    {
        const auto r = run (flatWith (c.band, c.level));
        EXPECT_NEAR (r.deviation[(size_t) c.band], c.deviation, 1e-4f) << c.name;
        EXPECT_NEAR (r.correction[(size_t) c.band], c.centre, 1e-4f) << c.name;
        EXPECT_NEAR (r.correction[(size_t) c.band - 1], c.neighbours, 1e-4f) << c.name;
        EXPECT_NEAR (r.correction[(size_t) c.band + 1], c.neighbours, 1e-4f) << c.name;
        // Only the target band and its two neighbours may change; every other band must stay
        // exactly 0 in both arrays.
        for (int b = 0; b < 46; ++b)
        {
            if (std::abs (b - c.band) > 1)
            {
                EXPECT_EQ (r.correction[(size_t) b], 0.0f) << c.name << " band " << b;
                EXPECT_EQ (r.deviation[(size_t) b], 0.0f) << c.name << " band " << b;
            }
        }
    }
    // Pins the expected values numerically, so a change to the curve's constants fails here.
    EXPECT_NEAR (cut, -2.711f, 1e-3f);
    EXPECT_NEAR (boost, 1.908f, 1e-3f);
}

TEST (CorrectionCurve, LowBandsAreNeverBoostedButPeaksThereAreCutWithTheTaper)
{
    for (float depth : { -3.0f, -6.0f, -10.0f })
    {
        const auto r = run (flatWith (2, -40.0f + depth));
        // The EXPECT_LE gives a clearer failure when a boost appears; the EXPECT_EQ then requires
        // the gain to be exactly 0.
        EXPECT_LE (r.correction[2], 0.0f);
        EXPECT_EQ (r.correction[2], 0.0f) << depth;
    }

    // A 6 dB peak in band 2 is cut by half (the end taper) of the mid-band cut.
    const float cut = 8.0f * std::tanh (-0.825f);
    const auto peak = run (flatWith (2, -34.0f));
    // The mid-band centre gain is 0.5 × cut; the taper halves it again, giving roughly -1.356 dB.
    EXPECT_NEAR (peak.correction[2], 0.5f * (0.5f * cut), 1e-4f);
}

TEST (CorrectionCurve, EndBandsOnlyGetWhatSpreadsFromTheirNeighbour)
{
    // Peaks in the end bands themselves give them no raw gain.
    Bands ends;
    ends.fill (-40.0f);
    ends[0] = -30.0f;
    ends[45] = -30.0f;
    const auto r = run (ends);
    // A raised end band is not cut at all, even by 10 dB.
    EXPECT_EQ (r.correction[0], 0.0f);
    EXPECT_EQ (r.correction[45], 0.0f);

    // A peak next to them reaches them by a quarter of its (tapered) gain.
    const auto near0 = run (flatWith (1, -34.0f));
    const auto near45 = run (flatWith (44, -34.0f));
    EXPECT_LT (near0.correction[0], 0.0f);
    EXPECT_LT (near45.correction[45], 0.0f);
    // Band 1 gets a quarter of the usual gain, and a quarter of that spreads to band 0. Band 45
    // also lies above 6 kHz, so it gets a further factor of 0.6.
    const float raw1 = 0.25f * 8.0f * std::tanh (-1.5f * (5.4f - 1.0f) / 8.0f);
    EXPECT_NEAR (near0.correction[0], 0.25f * raw1, 1e-5f);
    EXPECT_NEAR (near45.correction[45], 0.6f * 0.25f * raw1, 1e-5f);
}

TEST (CorrectionCurve, CutsAndBoostsStayWithinTheirSoftLimits)
{
    Bands extreme;
    for (int b = 0; b < 46; ++b)
        extreme[(size_t) b] = (b % 2) ? 40.0f : -40.0f;
    const auto r = run (extreme);
    for (int b = 0; b < 46; ++b)
    {
        EXPECT_GE (r.correction[(size_t) b], -8.0f) << b;
        EXPECT_LE (r.correction[(size_t) b], 4.0f) << b;
    }
}

TEST (CorrectionCurve, AbsurdButFiniteLevelsGiveFiniteGains)
{
    const float huge = std::numeric_limits<float>::max();
    // The cases include ±float max in neighbouring bands. Their difference is not representable as
    // a finite float, yet the outputs must still be finite and within the limits.
    const Bands cases[] {
        flatWith (20, 1e30f),
        flatWith (20, -1e30f),
        flatWith (20, huge, -huge),
        flatWith (20, -huge, huge),
        [&] { Bands b; for (int i = 0; i < 46; ++i) b[(size_t) i] = (i % 3) ? huge : -huge; return b; }(),
        [&] { Bands b; for (int i = 0; i < 46; ++i) b[(size_t) i] = (i % 2) ? 1e30f : -1e30f; return b; }(),
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto r = run (cases[i]);
        for (int b = 0; b < 46; ++b)
        {
            EXPECT_TRUE (std::isfinite (r.correction[(size_t) b])) << "case " << i << " band " << b;
            EXPECT_TRUE (std::isfinite (r.deviation[(size_t) b])) << "case " << i << " band " << b;
            EXPECT_GE (r.correction[(size_t) b], -8.0f);
            EXPECT_LE (r.correction[(size_t) b], 4.0f);
        }
    }
}

// Bands beyond what a sample rate carries hold whatever the clamped bins
// gave: nothing of it may reach the bands below, and they get no correction.
TEST (CorrectionCurve, BandsBeyondTheCarriedOnesChangeNothing)
{
    // A falling slope of 0.5 dB per band with a 6 dB peak at band 20. The peak lies below every
    // carried count tried here.
    Bands voice;
    for (int b = 0; b < 46; ++b)
        voice[(size_t) b] = -30.0f - 0.5f * (float) b;
    voice[20] += 6.0f;

    for (int carried : { 30, 35, 38, 41, 44, 45 })
    {
        // The bands at or above the carried count hold either silence or 0 dB. Both results must
        // match exactly, and those bands must be 0.
        Bands cliff = voice, shelf = voice;
        for (int b = carried; b < 46; ++b)
        {
            cliff[(size_t) b] = -100.0f;
            shelf[(size_t) b] = 0.0f;
        }
        Result a, b;
        correctionFor (cliff.data(), a.correction.data(), a.deviation.data(), carried);
        correctionFor (shelf.data(), b.correction.data(), b.deviation.data(), carried);
        EXPECT_LT (a.correction[20], -1.0f) << carried << " carried: the peak is still cut";
        for (size_t band = 0; band < 46; ++band)
        {
            EXPECT_EQ (a.correction[band], b.correction[band]) << carried << " carried, band " << band;
            EXPECT_EQ (a.deviation[band], b.deviation[band]) << carried << " carried, band " << band;
            if ((int) band >= carried)
            {
                EXPECT_EQ (a.correction[band], 0.0f) << carried << " carried, band " << band;
                EXPECT_EQ (a.deviation[band], 0.0f) << carried << " carried, band " << band;
            }
        }
    }

    // All 46 carried is the curve as it always was.
    const auto whole = run (voice);
    Result all;
    correctionFor (voice.data(), all.correction.data(), all.deviation.data(), 46);
    EXPECT_EQ (all.correction, whole.correction);
    EXPECT_EQ (all.deviation, whole.deviation);
}
