// Cost of the live filter: one second of stereo 48 kHz audio in 64-sample
// blocks with a new target every hop (the worst case: the correction moving
// all the time), next to the engine's own second, and the slowest 64-sample
// block of the engine and the filter together against its deadline.

#include "Engine.h"
#include "LiveFilter.h"
#include "LiveFilterMaterial.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 64;
    constexpr int channels = 2;

    using Clock = std::chrono::steady_clock;

    using livebench::Material;

    const Material& material()
    {
        static const Material m (rate);
        return m;
    }

    struct Rig
    {
        lirovan::Engine engine;
        lirovan::LiveFilter live;
        std::vector<float> left = std::vector<float> (block), right = std::vector<float> (block);
        size_t position = 0;
        int hop = 0;

        Rig()
        {
            engine.prepare (rate, channels);
            engine.applyPendingState();
            live.prepare (rate, channels, block);
        }

        void load()
        {
            const auto& s = material().signal;
            std::copy_n (s.data() + position, block, left.data());
            std::copy_n (s.data() + position, block, right.data());
            position = (position + block) % s.size();
        }

        void engineBlock()
        {
            float* ch[] = { left.data(), right.data() };
            engine.process (ch, channels, block, false);
        }

        // The filter's block; a new target each time a hop has passed, as
        // the engine would hand one over after each frame.
        void liveBlock (bool frameRan)
        {
            if (frameRan)
            {
                const auto& t = material().targets;
                live.setTarget (t[(size_t) (hop++ % (int) t.size())].data());
            }
            float* ch[] = { left.data(), right.data() };
            live.process (ch, channels, block);
        }

        bool frameJustRan() const { return engine.hopCount == 0; }
    };

    constexpr int blocksPerSecond = (int) (rate / block);

    void enginePerSecond (benchmark::State& state)
    {
        Rig rig;
        for (auto _ : state)
            for (int b = 0; b < blocksPerSecond; ++b)
            {
                rig.load();
                rig.engineBlock();
            }
        state.SetLabel ("engine alone, stereo 48 kHz, block 64");
    }

    // The filter alone: with a new target every hop, or with one steady
    // target (no designs, no crossfades: a settled correction).
    void liveFilterPerSecond (benchmark::State& state)
    {
        const bool moving = state.range (0) != 0;
        Rig rig;
        long counter = 0;
        rig.liveBlock (true);
        for (auto _ : state)
            for (int b = 0; b < blocksPerSecond; ++b)
            {
                rig.load();
                rig.liveBlock (moving && ++counter % (lirovan::Engine::hopSize / block) == 0);
            }
        state.SetLabel (moving ? "live filter alone, new target every hop" : "live filter alone, steady target");
    }

    // What live mode need not pay of the engine's second: the resynthesis
    // (gains, inverse transform, windowed overlap-add per channel per hop),
    // rebuilt here from the same steps as the engine takes them. Live mode
    // whose engine only analyses costs the engine's second minus this.
    void engineResynthesisPerSecond (benchmark::State& state)
    {
        lirovan::RealTransform fft;
        auto bins = lirovan::RealTransform::allocateComplex ((size_t) lirovan::RealTransform::numBins);
        auto frame = lirovan::RealTransform::allocateReal ((size_t) lirovan::RealTransform::size);
        std::vector<float> gains ((size_t) lirovan::RealTransform::numBins, 0.9f);
        std::vector<float> window ((size_t) lirovan::RealTransform::size, 0.5f), ring ((size_t) lirovan::RealTransform::size, 0.0f);
        const int hops = (int) (rate / lirovan::Engine::hopSize);
        for (auto _ : state)
            for (int h = 0; h < hops; ++h)
                for (int c = 0; c < channels; ++c)
                {
                    for (int k = 0; k < lirovan::RealTransform::numBins; ++k)
                        bins[(size_t) k] = std::complex<float> (0.001f * (float) k, 0.5f) * gains[(size_t) k];
                    fft.inverse (bins.get(), frame.get());
                    for (int n = 0; n < lirovan::RealTransform::size; ++n)
                        ring[(size_t) n] += frame[(size_t) n] * window[(size_t) n] * 0.5f;
                    benchmark::ClobberMemory();
                }
        state.SetLabel ("the engine's resynthesis alone (estimate)");
    }

    // Live mode: the engine analyses (its output unused here) and the
    // filter runs on the input.
    void liveModePerSecond (benchmark::State& state)
    {
        Rig rig;
        std::vector<float> dryLeft (block), dryRight (block);
        for (auto _ : state)
            for (int b = 0; b < blocksPerSecond; ++b)
            {
                rig.load();
                dryLeft = rig.left;
                dryRight = rig.right;
                rig.engineBlock();
                rig.left = dryLeft;
                rig.right = dryRight;
                rig.liveBlock (rig.frameJustRan());
            }
        state.SetLabel ("engine + live filter");
    }

    // The slowest 64-sample block, of the engine alone and of live mode. A
    // loaded machine preempts now and then, so each block's place in a
    // 4096-sample cycle (the engine's frames, the filter's designs, long
    // partitions and crossfades all repeat within it) gets the median of
    // its times over twenty seconds, and the slowest place is the figure;
    // the plain maximum is printed too.
    void liveModeWorstBlock (benchmark::State& state)
    {
        // 0: the engine alone, 1: engine and filter, 2: the filter alone.
        const bool withEngine = state.range (0) != 2;
        const bool withLive = state.range (0) != 0;
        constexpr int cycle = 4096 / block;
        constexpr int cycles = (int) (20 * rate) / 4096;
        Rig rig;
        std::vector<float> dryLeft (block), dryRight (block);
        std::vector<std::vector<double>> times ((size_t) cycle, std::vector<double> ((size_t) cycles));
        double worst = 0.0, worstMedian = 0.0;

        for (auto _ : state)
        {
            for (int n = 0; n < cycles; ++n)
                for (int b = 0; b < cycle; ++b)
                {
                    rig.load();
                    dryLeft = rig.left;
                    dryRight = rig.right;
                    const auto start = Clock::now();
                    if (withEngine)
                        rig.engineBlock();
                    if (withLive)
                    {
                        std::copy (dryLeft.begin(), dryLeft.end(), rig.left.begin());
                        std::copy (dryRight.begin(), dryRight.end(), rig.right.begin());
                        rig.liveBlock (withEngine ? rig.frameJustRan() : b % (lirovan::Engine::hopSize / block) == 0);
                    }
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
        state.SetLabel (! withEngine ? "live filter alone" : withLive ? "engine + live filter"
                                                                      : "engine alone");
    }
}

BENCHMARK (enginePerSecond)->Unit (benchmark::kMillisecond);
BENCHMARK (liveFilterPerSecond)->ArgNames ({ "moving" })->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);
BENCHMARK (engineResynthesisPerSecond)->Unit (benchmark::kMillisecond);
BENCHMARK (liveModePerSecond)->Unit (benchmark::kMillisecond);
BENCHMARK (liveModeWorstBlock)->ArgNames ({ "live" })->Arg (0)->Arg (1)->Arg (2)->Iterations (1)->Unit (benchmark::kMillisecond);
