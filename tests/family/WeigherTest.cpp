// The AVX kernel of the stereo weigher pair against the SSE2 one, bit for bit.

#include "Weigher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
bool sameBits (double a, double b)
{
    // Compares the bytes, so -0.0 differs from 0.0, and two NaNs match only when their bits agree,
    // unlike with ==.
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// Every filter state and every sum of two weighers, for comparing bits.
std::vector<double> everything (const family::Weigher& a, const family::Weigher& b, const double sums[4])
{
    // The four sums come first, then for each weigher its shelf states and its high-pass states,
    // two values per channel. Both kernels produce this same layout, so the positions line up.
    std::vector<double> all (sums, sums + 4);
    for (const auto* w : { &a, &b })
        for (const auto* stage : { &w->shelf, &w->highPass })
            for (const auto& ch : stage->state)
                all.insert (all.end(), { ch[0], ch[1] });
    return all;
}

using Signal = std::vector<float>;
Signal shaped (int n, unsigned seed, float scale)
{
    // A fixed seed makes each signal the same on every run, with values uniform between -scale and
    // scale.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    Signal s ((size_t) n);
    for (auto& x : s)
        x = uniform (random) * scale;
    return s;
}
}

TEST (WeigherKernels, AvxGivesTheSameBitsAsSse2)
{
    // The test is skipped rather than failed, so machines without AVX still pass.
    if (! family::weigherKernels::avxAvailable())
        GTEST_SKIP() << "this processor has no AVX";

    constexpr int n = 3000;
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case
    {
        const char* name;
        Signal beforeLeft, beforeRight, afterLeft, afterRight;
        int wrap; // where the first weigher's input is split in two stretches (0: none)
        double rate;
        double otherRate; // the second weigher's design rate (its own coefficients)
    };
    // The cases cover noise, silence, values near the denormal range, lanes of very different
    // level, splits at 1, 1234 and 2999 of 3000 samples, and two weighers designed at different
    // rates.
    const Case cases[] {
        { "speech-like noise", shaped (n, 1, 0.3f), shaped (n, 2, 0.3f), shaped (n, 3, 0.2f), shaped (n, 4, 0.2f), 0, 48000.0, 48000.0 },
        { "silence", Signal (n, 0.0f), Signal (n, 0.0f), Signal (n, 0.0f), Signal (n, 0.0f), 0, 48000.0, 48000.0 },
        { "denormal-ish tiny values", shaped (n, 5, 1.0e-38f), Signal (n, tiny), shaped (n, 6, 1.0e-40f), Signal (n, -tiny), 1234, 44100.0, 44100.0 },
        { "full scale, lanes differ", shaped (n, 7, 1.0f), Signal (n, 0.0f), Signal (n, 1.0f), shaped (n, 8, 1.0e-30f), 2999, 96000.0, 96000.0 },
        { "across a wrap, different designs", shaped (n, 9, 0.5f), shaped (n, 10, 0.5f), shaped (n, 11, 0.5f), shaped (n, 12, 0.5f), 1, 8000.0, 384000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Index 0 of each array runs the portable kernel and index 1 the AVX one, each designed at
        // the same rates.
        family::Weigher first[2], second[2];
        double sums[2][4] {};

        for (int kernel = 0; kernel < 2; ++kernel)
        {
            first[kernel].design (c.rate);
            second[kernel].design (c.otherRate);
            // Two blocks, so the states carried from one to the next count too.
            for (int block = 0; block < 2; ++block)
            {
                // With wrap 0 the split is n, so the second run is empty and the runCount below
                // leaves it out. With wrap 1234, the runs cover samples 0–1233 and 1234–2999.
                const int split = c.wrap > 0 ? c.wrap : n;
                // Together the two runs cover the whole "before" input, while the "after" signals
                // reach the second weigher in one piece.
                family::Weigher::Run runs[2] { { { c.beforeLeft.data(), c.beforeRight.data() }, split },
                                               { { c.beforeLeft.data() + split, c.beforeRight.data() + split }, n - split } };
                const float* const after[2] { c.afterLeft.data(), c.afterRight.data() };
                const int runCount = split < n ? 2 : 1;
                if (kernel == 0)
                    family::weigherKernels::pairPortable (first[0], runs, runCount, second[0], after, sums[0]);
                else
                    family::weigherKernels::pairAvx (first[1], runs, runCount, second[1], after, sums[1]);
            }
        }

        // Every filter state and sum must match bit for bit, not only the final powers.
        const auto portable = everything (first[0], second[0], sums[0]);
        const auto avx = everything (first[1], second[1], sums[1]);
        ASSERT_EQ (portable.size(), avx.size());
        for (size_t i = 0; i < portable.size(); ++i)
            EXPECT_TRUE (sameBits (portable[i], avx[i])) << "value " << i << ": " << portable[i] << " vs " << avx[i];
    }
}

TEST (WeigherKernels, ThePairGivesEachWeighersOwnPower)
{
    // powerOfPair, whichever kernel it picks, against two separate power() calls.
    constexpr int n = 2048;
    // The "before" signals feed the first weigher and the quieter "after" signals the second, both
    // stereo at 48 kHz.
    const auto bl = shaped (n, 21, 0.4f), br = shaped (n, 22, 0.4f), al = shaped (n, 23, 0.1f), ar = shaped (n, 24, 0.1f);
    family::Weigher a, b, pairA, pairB;

    for (int block = 0; block < 3; ++block)
    {
        const family::Weigher::Run before { { bl.data(), br.data() }, n };
        const family::Weigher::Run after { { al.data(), ar.data() }, n };
        // Two separately run weighers give the reference powers for the same input.
        const double expectedA = a.power (&before, 1, 2, 48000.0);
        const double expectedB = b.power (&after, 1, 2, 48000.0);

        // Starting at -1 makes an output that powerOfPair never writes show up as a mismatch.
        double gotA = -1.0, gotB = -1.0;
        const float* const afterChannels[2] { al.data(), ar.data() };
        family::Weigher::powerOfPair (pairA, &before, 1, pairB, afterChannels, 48000.0, gotA, gotB);
        EXPECT_TRUE (sameBits (gotA, expectedA)) << gotA << " vs " << expectedA;
        EXPECT_TRUE (sameBits (gotB, expectedB)) << gotB << " vs " << expectedB;
    }
    // After three blocks, one state value from each pair weigher is checked against its separately
    // run twin.
    EXPECT_TRUE (sameBits (pairA.highPass.state[1][1], a.highPass.state[1][1]));
    EXPECT_TRUE (sameBits (pairB.shelf.state[0][0], b.shelf.state[0][0]));
}
