/*
 * Checks that TruePeak::pushBlock returns the same peak as calling push one sample at a time, and
 * leaves the same position and 32-slot history, for block lengths around multiples of 32 over
 * three successive blocks.
 */
#include "TruePeak.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

// The block form is the per-sample form run faster: same peak, same ring.
TEST (TruePeakBlock, MatchesSampleBySampleExactly)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-1.2f, 1.2f);

    // The lengths sit on and around 32 and 64, alongside 0, small odd sizes and one long block.
    for (int n : { 0, 1, 3, 4, 5, 31, 32, 33, 63, 64, 65, 100, 511, 4096 })
    {
        family::TruePeak bySample, byBlock;
        for (int round = 0; round < 3; ++round)
        {
            std::vector<float> x ((size_t) n);
            for (auto& v : x)
                v = d (rng);
            // A NaN partway through the second round checks that both forms carry it into the
            // history alike.
            if (n > 10 && round == 1)
                x[7] = std::numeric_limits<float>::quiet_NaN();

            // Starting at 0 means a zero or NaN output never raises the expected peak, since NaN >
            // x is false.
            float expected = 0.0f;
            for (float v : x)
            {
                const float p = bySample.push (v);
                if (p > expected)
                    expected = p;
            }
            EXPECT_EQ (byBlock.pushBlock (x.data(), n), expected) << "n = " << n << ", round " << round;
            EXPECT_EQ (byBlock.position, bySample.position) << n;
            for (size_t i = 0; i < 32; ++i)
            {
                // NaN never equals itself, so NaN slots are matched with isnan instead.
                if (std::isnan (bySample.history[i]))
                    EXPECT_TRUE (std::isnan (byBlock.history[i]));
                else
                    EXPECT_EQ (byBlock.history[i], bySample.history[i]) << n << " slot " << i;
            }
        }
    }
}
