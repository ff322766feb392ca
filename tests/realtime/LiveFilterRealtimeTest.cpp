// The live filter on the audio thread, counted: blocks of every size from 1
// to 8192 samples, a new target (some of them bad) at irregular points, so
// that designs, crossfades, long partitions, a reset, an immediate target,
// a cleared history and starts from a history all happen while armed, at a
// rate with the engine's own bins and at the rates that design on a finer
// grid. None of it may allocate or lock.

#include "AudioThreadCounters.h"

#include "Engine.h"
#include "LiveFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

TEST (LiveFilterRealtime, SetTargetAndProcessNeitherAllocateNorLock)
{
    for (const double rate : { 48000.0, 192000.0, 384000.0 })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (channels) + " channels");
            lirovan::LiveFilter filter;
            filter.prepare (rate, channels, 8192);

            // Targets made before arming: a moving curve with a high-pass, and a
            // damaged one.
            lirovan::Engine tables;
            tables.prepare (rate, 1);
            std::vector<std::vector<float>> targets;
            for (int t = 0; t < 8; ++t)
            {
                std::vector<float> g ((size_t) lirovan::Engine::numBins);
                for (int k = 0; k < lirovan::Engine::numBins; ++k)
                {
                    const double x = tables.binBandX[(size_t) k];
                    const double r = 120.0 / std::max (tables.binFrequency[(size_t) k], 0.001);
                    g[(size_t) k] = (float) (std::pow (10.0, 0.45 * std::sin (x / 3.0 + t)) / std::sqrt (std::pow (r, 6.0) + 1.0));
                }
                targets.push_back (g);
            }
            targets.back()[100] = std::nanf ("");

            std::vector<float> left (8192), right (8192);
            float* io[] = { left.data(), right.data() };
            std::mt19937 random (5);
            std::uniform_int_distribution<int> size (1, 8192), small (1, 300);
            std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

            bool crossfaded = false;
            rtcheck::reset();
            {
                const rtcheck::ScopedArm arm;
                long done = 0, nextTarget = 700;
                int t = 0;
                for (int b = 0; b < 3000; ++b)
                {
                    const int n = b % 3 == 0 ? size (random) : small (random);
                    for (int i = 0; i < n; ++i)
                        left[(size_t) i] = right[(size_t) i] = sample (random);
                    filter.process (io, channels, n);
                    done += n;
                    crossfaded = crossfaded || ! filter.isSettled();
                    if (done >= nextTarget)
                    {
                        filter.setTarget (targets[(size_t) (t++ % (int) targets.size())].data());
                        nextTarget = done + 1024 + (b % 7) * 100;
                    }
                    if (b == 1500)
                        filter.reset();
                    if (b == 2000)
                        filter.setTargetImmediately (targets[0].data());
                    if (b == 2200)
                        filter.clearHistory();
                    if (b == 2400 || b == 2600)
                    {
                        const float* history[] = { left.data(), right.data() };
                        filter.startFrom (history, channels, 3072 + b % 1000, targets[(size_t) (b / 200) % targets.size()].data());
                    }
                }
            }

            const auto counted = rtcheck::counts();
            const auto log = rtcheck::report();
            EXPECT_TRUE (crossfaded);
            EXPECT_EQ (counted.allocations(), 0) << log;
            EXPECT_EQ (counted.synchronisation(), 0) << log;
        }
}
