// What one second of stereo 48 kHz audio costs through processBlock when the
// input sinks into the denormal range, against normal input (the target: at
// most 10 % more) and against digital silence (the same engine work, so the
// difference is the denormal penalty alone).
//
// Inputs, each one second long and played over and over:
//   normal     a voice-like tone at about -20 dBFS
//   silence    exact zeros
//   decaying   a 440 Hz tone falling exponentially from 1e-35 to below the
//              smallest denormal (1.4e-45) within the second: it passes
//              1e-38, the smallest normal float, after about a quarter
//   denormal   a constant 1e-40 on every sample
//
// Counters: ms_per_second (the cost of one second of audio), x_normal and
// x_silence (that cost over the normal or silent input's cost in the same
// configuration). Run the normal and silence cases first (they are
// registered first) for the ratios: e.g. --benchmark_filter=denormal.
// "flushall" runs the whole processBlock with denormals flushed, not only
// the main step; denormalPartCost times the I/O stage's pieces that run
// outside the main step (true peak, loudness weighers) on their own.

#include "PluginProcessor.h"
#include "IoStage.h"
#include "TruePeak.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int blocksPerSecond = (int) rate / blockSize; // 93.75 -> 93 whole blocks

    enum Input
    {
        normal,
        silence,
        decaying,
        denormal,
        notANumber,
        infinite
    };
    const char* const inputNames[] { "normal", "silence", "decaying", "denormal", "NaN", "infinity" };

    std::vector<float> oneSecondOf (Input input)
    {
        std::vector<float> x ((size_t) rate, 0.0f);
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double t = (double) i / rate;
            switch (input)
            {
                case normal:
                    x[i] = (float) (0.07 * std::sin (2 * M_PI * 180 * t) + 0.035 * std::sin (2 * M_PI * 720 * t)
                                    + 0.015 * std::sin (2 * M_PI * 2900 * t));
                    break;
                case silence:
                    break;
                case decaying:
                    // 1e-35 * 10^(-11 t): 1e-38 at t = 0.27 s, 1e-46 at t = 1 s.
                    x[i] = (float) (1e-35 * std::pow (10.0, -11.0 * t) * std::sin (2 * M_PI * 440 * t));
                    break;
                case denormal:
                    x[i] = 1e-40f;
                    break;
                case notANumber:
                    x[i] = std::numeric_limits<float>::quiet_NaN();
                    break;
                case infinite:
                    x[i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
                    break;
            }
        }
        return x;
    }

    // Mean cost of one second of audio by configuration and input, for the ratios.
    std::map<std::pair<int, int>, double>& costs()
    {
        static std::map<std::pair<int, int>, double> table;
        return table;
    }

    void denormalCost (benchmark::State& state)
    {
        const auto input = (Input) state.range (0);
        const bool truePeak = state.range (1) != 0;
        const bool gains = state.range (2) != 0;
        const bool flushAll = state.range (3) != 0;
        const int configuration = (truePeak ? 1 : 0) + (gains ? 2 : 0) + (flushAll ? 4 : 0);

        LirovanAudioProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.prepareToPlay (rate, blockSize);
        processor.io.truePeak = truePeak;

        // Input and output gain away from 0 dB: the stage then multiplies
        // every sample, outside the main step's flush-to-zero.
        if (gains)
            for (const auto* id : { "inGain", "outGain" })
            {
                auto* p = processor.parameters.getParameter (id);
                p->setValueNotifyingHost (p->convertTo0to1 (id[0] == 'i' ? 3.0f : -2.0f));
            }

        const auto signal = oneSecondOf (input);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        const auto runOneSecond = [&]
        {
            double seconds = 0.0;
            for (int b = 0; b < blocksPerSecond; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    std::copy_n (signal.data() + (size_t) b * blockSize, blockSize, buffer.getWritePointer (c));

                const auto start = std::chrono::steady_clock::now();
                if (flushAll)
                {
                    const juce::ScopedNoDenormals noDenormals;
                    processor.processBlock (buffer, midi);
                }
                else
                {
                    processor.processBlock (buffer, midi);
                }
                seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            }
            return seconds;
        };

        // Settle: filters, overlap-add and meters reach the input's own state.
        for (int i = 0; i < 5; ++i)
            runOneSecond();

        double total = 0.0;
        for (auto _ : state)
        {
            const double s = runOneSecond();
            state.SetIterationTime (s);
            total += s;
        }

        const double perSecond = total / (double) state.iterations();
        costs()[{ configuration, (int) input }] = perSecond;
        state.counters["ms_per_second"] = perSecond * 1e3;

        const auto ratioTo = [&] (Input reference)
        {
            const auto it = costs().find ({ configuration, (int) reference });
            return it != costs().end() ? perSecond / it->second : 0.0;
        };
        state.counters["x_normal"] = ratioTo (normal);
        state.counters["x_silence"] = ratioTo (silence);
        state.SetLabel (std::string (inputNames[input]) + (truePeak ? ", true peak" : ", sample peak")
                        + (gains ? ", in/out gain" : ", unity gain") + (flushAll ? ", whole block flushed" : ""));
    }

    //==========================================================================
    // The parts of the I/O stage that run outside the main step's
    // flush-to-zero, alone: one second of stereo input in 512-sample blocks.
    enum Part { truePeakPart, weigherPart };

    void denormalPartCost (benchmark::State& state)
    {
        const auto part = (Part) state.range (0);
        const auto input = (Input) state.range (1);
        const bool flush = state.range (2) != 0;

        const auto signal = oneSecondOf (input);
        juce::AudioBuffer<float> buffer (2, blockSize);
        family::TruePeak detectors[2];
        family::IoStage::Weigher weigher;

        const auto runOneSecond = [&]
        {
            float peak = 0.0f;
            double power = 0.0;
            for (int b = 0; b < blocksPerSecond; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    std::copy_n (signal.data() + (size_t) b * blockSize, blockSize, buffer.getWritePointer (c));
                if (part == truePeakPart)
                    for (int c = 0; c < 2; ++c)
                        peak = std::max (peak, detectors[c].pushBlock (buffer.getReadPointer (c), blockSize));
                else
                    power += weigher.power (buffer, rate);
            }
            benchmark::DoNotOptimize (peak);
            benchmark::DoNotOptimize (power);
        };

        runOneSecond();
        for (auto _ : state)
        {
            if (flush)
            {
                const juce::ScopedNoDenormals noDenormals;
                runOneSecond();
            }
            else
            {
                runOneSecond();
            }
        }

        state.SetLabel (std::string (part == truePeakPart ? "true peak" : "loudness weighers") + ", " + inputNames[input]
                        + (flush ? ", flushed" : ""));
    }
}

BENCHMARK (denormalCost)
    ->ArgNames ({ "input", "truepeak", "gains", "flushall" })
    ->ArgsProduct ({ { normal, silence, decaying, denormal }, { 0, 1 }, { 0, 1 }, { 0 } })
    ->Args ({ normal, 1, 1, 1 })
    ->Args ({ silence, 1, 1, 1 })
    ->Args ({ decaying, 1, 1, 1 })
    ->Args ({ denormal, 1, 1, 1 })
    // Hostile input: what a second of NaN or infinities costs against voice.
    ->Args ({ notANumber, 1, 1, 0 })
    ->Args ({ infinite, 1, 1, 0 })
    ->UseManualTime()
    ->MinTime (0.3)
    ->Unit (benchmark::kMillisecond);

BENCHMARK (denormalPartCost)
    ->ArgNames ({ "part", "input", "flush" })
    ->ArgsProduct ({ { truePeakPart, weigherPart }, { normal, decaying, denormal }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
