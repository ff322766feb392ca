// Cost of one second of audio through the processor's processBlock, and its
// real-time factor.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    void oneSecondThroughProcessBlock (benchmark::State& state)
    {
        const int blockSize = (int) state.range (0);
        const int channels = (int) state.range (1);
        const double rate = (double) state.range (2);

        LirovanAudioProcessor processor;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        const int blocksPerSecond = (int) std::ceil (rate / blockSize);
        long t = 0;

        for (auto _ : state)
        {
            for (int b = 0; b < blocksPerSecond; ++b)
            {
                state.PauseTiming();
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, (float) (0.1 * std::sin (0.03 * (double) (t + i))));
                t += blockSize;
                state.ResumeTiming();
                processor.processBlock (buffer, midi);
            }
        }

        state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations(),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
        state.SetLabel (std::to_string (channels) + " ch, " + std::to_string ((int) rate) + " Hz, block " + std::to_string (blockSize));
    }
}

BENCHMARK (oneSecondThroughProcessBlock)
    ->Args ({ 512, 2, 48000 })
    ->Args ({ 64, 2, 48000 })
    ->Args ({ 512, 1, 48000 })
    ->Args ({ 512, 2, 96000 })
    ->Unit (benchmark::kMillisecond);
