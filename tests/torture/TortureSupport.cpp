/*
 * Supports the host-torture tests with four helpers: an output scan, a message pump, a latency
 * wait and a source of block sizes. OutputCheck keeps running totals, so one instance can span a
 * whole run if the caller passes each block's first sample index. The scan counts non-finite and
 * subnormal samples and tracks the peak of finite ones. pumpMessages dispatches the host's pending
 * messages until a condition holds or time runs out, and settledLatency relies on it to let the
 * plug-in's latency notices arrive. blockSequence yields host-like block sizes, the same for the
 * same seed.
 */
#include "TortureSupport.h"

#include <random>

namespace juce
{
    // JUCE 7.0.5's own dispatcher of one pending message (defined in
    // juce_events on Linux); modal loops are not compiled in.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace torture
{
    //==========================================================================
    void OutputCheck::scan (const juce::AudioBuffer<float>& buffer, int channels, int numSamples, std::int64_t position)
    {
        // Every channel is scanned, but position + i is the same for all channels at sample i, so
        // the first and last marks are sample indices, not channel positions.
        for (int c = 0; c < channels; ++c)
        {
            const auto* x = buffer.getReadPointer (c);
            for (int i = 0; i < numSamples; ++i)
            {
                if (! std::isfinite (x[i]))
                {
                    // Counts each bad sample in each channel: one NaN at the same index of two
                    // channels adds 2.
                    ++nonFinite;
                    // Starts at -1, so only the first bad sample found, in channel-then-sample
                    // order, ever sets it; later blocks leave it alone.
                    if (firstNonFinite < 0)
                        firstNonFinite = position + i;
                    // Takes the maximum so the mark does not depend on which channel is scanned
                    // last.
                    lastNonFinite = std::max (lastNonFinite, position + (std::int64_t) i);
                }
                else
                {
                    // Only finite values reach here, so a NaN or infinity can never become the
                    // peak or be counted as subnormal.
                    if (isDenormal (x[i]))
                        ++denormal;
                    peak = std::max (peak, std::abs (x[i]));
                }
            }
        }
        // Counts frames, not channel samples: it advances by numSamples once per block whatever
        // the channel count.
        samples += numSamples;
    }

    void pumpMessages (int milliseconds, const std::function<bool()>& done)
    {
        // The deadline is on the millisecond counter's scale, which is a 32-bit unsigned count.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        for (;;)
        {
            // With returnIfNoPendingMessages true, each call returns false instead of waiting once
            // the queue is empty, so this drains everything pending and then moves on.
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            // `done` is checked only after a drain, so pending messages are dispatched at least
            // once. An empty function leaves time alone to end the wait.
            if ((done && done()) || juce::Time::getMillisecondCounter() >= end)
                return;
            // A short sleep keeps the wait from spinning a core while nothing is queued.
            juce::Thread::sleep (1);
        }
    }

    int settledLatency (juce::AudioPluginInstance& plugin, int expected)
    {
        // The result is whatever the plug-in reports after the wait, which can differ from
        // `expected` if the notice never came within two seconds; the caller compares.
        pumpMessages (2000, [&] { return plugin.getLatencySamples() == expected; });
        return plugin.getLatencySamples();
    }

    std::vector<int> blockSequence (int total, std::uint32_t seed, bool withEmptyBlocks)
    {
        // Eight sizes whose sum is 13451. With the 1500 single samples that follow, the fixed part
        // always comes to 14951 samples, even when `total` is smaller.
        static constexpr int hostSizes[] = { 1, 7, 64, 100, 480, 511, 4096, 8192 };
        std::mt19937 random (seed);
        std::vector<int> sizes;
        int sum = 0;
        // Records a size and keeps the running sum. Empty blocks are pushed directly instead,
        // since they add no samples.
        const auto add = [&] (int n) { sizes.push_back (n); sum += n; };

        for (int n : hostSizes)
            add (n);
        // A run of single samples across a frame boundary.
        for (int i = 0; i < 1500; ++i)
            add (1);

        // kind picks a branch with odds of one in ten each. With empty blocks on, 0 gives an empty
        // block; otherwise 0–3 give a listed host size, 4–6 a size from 1 to 64, and 7–9 any size
        // up to 8192. pick indexes the eight host sizes.
        std::uniform_int_distribution<int> kind (0, 9), anySize (1, 8192), smallSize (1, 64), pick (0, 7);
        // Stops once the sum reaches `total`, so the last block may overshoot it. Empty blocks
        // never advance the sum.
        while (sum < total)
        {
            const int k = kind (random);
            if (withEmptyBlocks && k == 0)
                sizes.push_back (0);
            else if (k < 4)
                add (hostSizes[pick (random)]);
            else if (k < 7)
                add (smallSize (random));
            else
                add (anySize (random));
        }
        // The generator and distributions are seeded only from `seed`, so on one standard library
        // the same seed gives the same sequence.
        return sizes;
    }
}
