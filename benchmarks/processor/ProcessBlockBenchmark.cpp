// What one second of audio costs through the whole processor (I/O stage and
// engine), next to the floor: the bare transforms one hop needs, with the
// fastest FFTW plan. Prints the ratio, the real-time factors and the worst
// block against its deadline, in studio and in live mode.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
    constexpr double rate48k = 48000.0;

    // One second of a voice-like signal, made once.
    const std::vector<float>& testSignal (double rate)
    {
        static std::vector<float> signal;
        static double madeFor = 0.0;
        if (madeFor != rate)
        {
            signal.resize ((size_t) rate + 8192);
            for (size_t i = 0; i < signal.size(); ++i)
            {
                const double s = (double) i / rate;
                signal[i] = (float) (0.1 * std::sin (2 * M_PI * 180 * s) + 0.05 * std::sin (2 * M_PI * 720 * s)
                                     + 0.02 * std::sin (2 * M_PI * 2900 * s));
            }
            madeFor = rate;
        }
        return signal;
    }

    //==========================================================================
    // The floor: per hop, one forward and one inverse 4096-point real
    // transform per channel, with a measured (not estimated) FFTW plan.
    void transformFloor (benchmark::State& state)
    {
        constexpr int n = 4096;
        auto* time = fftwf_alloc_real (n);
        auto* bins = fftwf_alloc_complex (n / 2 + 1);
        auto forward = fftwf_plan_dft_r2c_1d (n, time, bins, FFTW_MEASURE);
        auto inverse = fftwf_plan_dft_c2r_1d (n, bins, time, FFTW_MEASURE);
        for (int i = 0; i < n; ++i)
            time[i] = testSignal (rate48k)[(size_t) i];

        const int channels = 2;
        const double hopsPerSecond = rate48k / 1024.0;
        for (auto _ : state)
        {
            for (int c = 0; c < channels; ++c)
            {
                fftwf_execute_dft_r2c (forward, time, bins);
                fftwf_execute_dft_c2r (inverse, bins, time);
            }
            benchmark::ClobberMemory();
        }
        state.counters["hops_per_second"] = hopsPerSecond;
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
        fftwf_free (time);
        fftwf_free (bins);
    }

    //==========================================================================
    struct Setup
    {
        int blockSize, channels;
        double rate;
        bool truePeak;
        bool live = false;
    };

    std::unique_ptr<LirovanAudioProcessor> makeProcessor (const Setup& s)
    {
        auto processor = std::make_unique<LirovanAudioProcessor>();
        const auto set = s.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor->setBusesLayout (layout);
        auto* live = processor->parameters.getParameter ("live");
        live->setValueNotifyingHost (s.live ? 1.0f : 0.0f);
        processor->prepareToPlay (s.rate, s.blockSize);
        processor->io.truePeak = s.truePeak;
        return processor;
    }

    // Runs one second of audio; returns the slowest block in seconds. With
    // `places`, each block's time also joins the list of its place in the
    // 4096-sample cycle the engine's and the live filter's work repeats in.
    double runOneSecond (LirovanAudioProcessor& processor, juce::AudioBuffer<float>& buffer, const Setup& s, bool timeBlocks,
                         std::vector<std::vector<double>>* places = nullptr, long long* blockCount = nullptr)
    {
        const auto& signal = testSignal (s.rate);
        juce::MidiBuffer midi;
        const int blocks = (int) std::ceil (s.rate / s.blockSize);
        double worst = 0.0;

        for (int b = 0; b < blocks; ++b)
        {
            const auto offset = (size_t) (b * s.blockSize) % (size_t) s.rate;
            for (int c = 0; c < s.channels; ++c)
                std::copy_n (signal.data() + offset, s.blockSize, buffer.getWritePointer (c));

            if (timeBlocks)
            {
                const auto start = std::chrono::steady_clock::now();
                processor.processBlock (buffer, midi);
                const double took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                worst = std::max (worst, took);
                if (places != nullptr && blockCount != nullptr)
                    (*places)[(size_t) ((*blockCount)++ % (long long) places->size())].push_back (took);
            }
            else
            {
                processor.processBlock (buffer, midi);
            }
        }
        return worst;
    }

    void oneSecondOfAudio (benchmark::State& state)
    {
        const Setup s { (int) state.range (0), (int) state.range (1), (double) state.range (2), state.range (3) != 0,
                        state.range (4) != 0 };
        auto processor = makeProcessor (s);
        juce::AudioBuffer<float> buffer (s.channels, s.blockSize);

        // Let the voice be learned first, so frames do their full work.
        for (int i = 0; i < 15; ++i)
            runOneSecond (*processor, buffer, s, false);

        for (auto _ : state)
            runOneSecond (*processor, buffer, s, false);

        state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
        state.SetLabel (std::to_string (s.channels) + " ch " + std::to_string ((int) s.rate) + " Hz, block "
                        + std::to_string (s.blockSize) + (s.truePeak ? ", true peak" : ", sample peak")
                        + (s.live ? ", live" : ""));
    }

    // The slowest 64-sample block (the one that runs a frame) against its
    // deadline.
    void worstBlock (benchmark::State& state)
    {
        const Setup s { 64, 2, rate48k, state.range (0) != 0, state.range (1) != 0 };
        auto processor = makeProcessor (s);
        juce::AudioBuffer<float> buffer (s.channels, s.blockSize);
        for (int i = 0; i < 15; ++i)
            runOneSecond (*processor, buffer, s, false);

        // A loaded machine preempts now and then: each place in the cycle
        // also gets the median of its times, and the slowest place is told
        // beside the plain maximum.
        std::vector<std::vector<double>> places ((size_t) (4096 / s.blockSize));
        long long blockCount = 0;
        double worst = 0.0;
        for (auto _ : state)
            worst = std::max (worst, runOneSecond (*processor, buffer, s, true, &places, &blockCount));

        double worstPlace = 0.0;
        for (auto& times : places)
            if (! times.empty())
            {
                std::nth_element (times.begin(), times.begin() + (long) times.size() / 2, times.end());
                worstPlace = std::max (worstPlace, times[times.size() / 2]);
            }

        const double deadline = s.blockSize / s.rate;
        state.counters["worst_block_us"] = worst * 1e6;
        state.counters["of_deadline_pct"] = 100.0 * worst / deadline;
        state.counters["worst_place_us"] = worstPlace * 1e6;
        state.counters["place_of_deadline_pct"] = 100.0 * worstPlace / deadline;
    }
}

BENCHMARK (transformFloor)->Unit (benchmark::kMicrosecond);

BENCHMARK (oneSecondOfAudio)
    ->ArgNames ({ "block", "ch", "rate", "truepeak", "live" })
    ->Args ({ 512, 2, 48000, 0, 0 })
    ->Args ({ 64, 2, 48000, 0, 0 })
    ->Args ({ 512, 2, 48000, 1, 0 })
    ->Args ({ 64, 2, 48000, 1, 0 })
    ->Args ({ 512, 2, 96000, 0, 0 })
    ->Args ({ 512, 1, 48000, 0, 0 })
    ->Args ({ 512, 2, 48000, 0, 1 })
    ->Args ({ 64, 2, 48000, 0, 1 })
    ->Unit (benchmark::kMillisecond);

BENCHMARK (worstBlock)
    ->ArgNames ({ "truepeak", "live" })
    ->Args ({ 0, 0 })
    ->Args ({ 1, 0 })
    ->Args ({ 0, 1 })
    ->Iterations (20)
    ->Unit (benchmark::kMillisecond);
