// Cost of the live filter at each sample rate: above 96 kHz it designs on a
// finer grid and runs 8192 or 16384 taps. One second of stereo audio in
// 64-sample blocks, with one steady target (a settled correction) or a new
// one every hop (designs and crossfades all the time), and the slowest
// 64-sample block against its deadline.

#include "Engine.h"
#include "LiveFilter.h"
#include "LiveFilterMaterial.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    constexpr int block = 64;
    constexpr int channels = 2;

    // The shared material at the rate, played through the filter alone.
    struct RateRig
    {
        double rate;
        livebench::Material material;
        const std::vector<float>& signal = material.signal;
        const std::vector<std::vector<float>>& targets = material.targets;
        lirovan::LiveFilter live;
        std::vector<float> left = std::vector<float> (block), right = std::vector<float> (block);
        size_t position = 0;
        int next = 0;

        explicit RateRig (double r) : rate (r), material (r)
        {
            live.prepare (rate, channels, block);
            live.setTargetImmediately (targets[0].data());
        }

        // One block; a new target first when `retarget`.
        void step (bool retarget)
        {
            if (retarget)
                live.setTarget (targets[(size_t) (next++ % (int) targets.size())].data());
            std::copy_n (signal.data() + position, block, left.data());
            std::copy_n (signal.data() + position, block, right.data());
            position = (position + block) % (signal.size() - block);
            float* ch[] = { left.data(), right.data() };
            live.process (ch, channels, block);
        }
    };

    constexpr int blocksPerHop = lirovan::Engine::hopSize / block;

    std::string labelFor (double rate, bool moving)
    {
        return std::to_string ((int) rate) + " Hz, " + (moving ? "new target every hop" : "steady target");
    }

    // One second of audio at the rate; the figure per second of audio is the
    // share of one core it takes.
    void liveFilterSecondAtRate (benchmark::State& state)
    {
        const auto rate = (double) state.range (0);
        const bool moving = state.range (1) != 0;
        RateRig rig (rate);
        const int blocks = (int) (rate / block);
        long counter = 0;
        for (auto _ : state)
            for (int b = 0; b < blocks; ++b)
                rig.step (moving && ++counter % blocksPerHop == 0);
        state.counters["taps"] = rig.live.getLength();
        state.SetLabel (labelFor (rate, moving));
    }

    // The slowest place of a 4096-sample cycle (designs, long partitions and
    // crossfades all repeat within it), each place's time the median over
    // the cycles of five seconds: preemption on a loaded machine does not
    // count. The plain maximum is printed too.
    void liveFilterWorstBlockAtRate (benchmark::State& state)
    {
        using Clock = std::chrono::steady_clock;
        const auto rate = (double) state.range (0);
        const bool moving = state.range (1) != 0;
        constexpr int cycle = 4096 / block;
        const int cycles = (int) (5 * rate) / 4096;
        RateRig rig (rate);
        std::vector<std::vector<double>> times ((size_t) cycle, std::vector<double> ((size_t) cycles));
        double worst = 0.0, worstMedian = 0.0;
        for (auto _ : state)
        {
            for (int n = 0; n < cycles; ++n)
                for (int b = 0; b < cycle; ++b)
                {
                    const auto start = Clock::now();
                    rig.step (moving && b % blocksPerHop == 0);
                    const double t = std::chrono::duration<double> (Clock::now() - start).count();
                    times[(size_t) b][(size_t) n] = t;
                    worst = std::max (worst, t);
                }
            for (auto& place : times)
            {
                std::nth_element (place.begin(), place.begin() + cycles / 2, place.end());
                worstMedian = std::max (worstMedian, place[(size_t) cycles / 2]);
            }
        }
        const double deadline = block / rate;
        state.counters["worst_place_us"] = worstMedian * 1e6;
        state.counters["of_deadline_pct"] = 100.0 * worstMedian / deadline;
        state.counters["max_block_us"] = worst * 1e6;
        state.SetLabel (labelFor (rate, moving));
    }

    void everyRate (benchmark::internal::Benchmark* b)
    {
        b->ArgNames ({ "rate", "moving" });
        for (const int rate : { 44100, 48000, 96000, 192000, 384000 })
            for (const int moving : { 0, 1 })
                b->Args ({ rate, moving });
    }
}

BENCHMARK (liveFilterSecondAtRate)->Apply (everyRate)->Unit (benchmark::kMillisecond);
BENCHMARK (liveFilterWorstBlockAtRate)->Apply (everyRate)->Iterations (1)->Unit (benchmark::kMillisecond);
