// What a start of live mode costs next to live mode running steadily, at
// each rate, in 64-sample stereo blocks through the whole processor: the
// slowest block of each kind of start (Live switched on in studio mode, the
// first blocks after reset(), after a preparation, after a release from full
// bypass) against the 99th percentile of the steady blocks played between
// the starts. A loaded machine preempts now and then, so each start's
// slowest block is taken over many starts, each at another place in the
// engine's hop, and the median of them is the figure (the largest is
// printed too).

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
    constexpr int blockSize = 64;
    constexpr int channels = 2;

    enum Start
    {
        switchedOn,
        afterReset,
        afterPreparation,
        afterBypass
    };

    const char* nameOf (int start)
    {
        switch (start)
        {
            case switchedOn:
                return "Live switched on";
            case afterReset:
                return "after reset()";
            case afterPreparation:
                return "after prepareToPlay";
            default:
                return "after a release from full bypass";
        }
    }

    class Rig
    {
    public:
        explicit Rig (double sampleRate) : rate (sampleRate)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            processor.setBusesLayout (layout);
            set ("amount", 100.0f);
            set ("highpass", 90.0f);
            set ("live", 1.0f);
            processor.prepareToPlay (rate, blockSize);
        }

        void set (const char* id, float value)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        // A voice-like sound whose level moves, so the voice keeps being
        // learned and the correction keeps moving.
        double block()
        {
            for (int i = 0; i < blockSize; ++i, ++t)
            {
                const double s = (double) t / rate;
                const double level = 0.6 + 0.4 * std::sin (2 * M_PI * 3.0 * s);
                const auto x = (float) (level * (0.1 * std::sin (2 * M_PI * 180 * s) + 0.05 * std::sin (2 * M_PI * 720 * s) + 0.02 * std::sin (2 * M_PI * 2900 * s)));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }

        void play (double seconds)
        {
            for (long n = 0; n < (long) (seconds * rate) / blockSize; ++n)
                block();
        }

        double rate;
        LirovanAudioProcessor processor;

    private:
        juce::AudioBuffer<float> buffer { channels, blockSize };
        juce::MidiBuffer midi;
        long t = 0;
    };

    double percentile (std::vector<double> v, double p)
    {
        const auto at = (size_t) std::min ((double) v.size() - 1.0, p * (double) v.size());
        std::nth_element (v.begin(), v.begin() + (long) at, v.end());
        return v[at];
    }

    void liveStart (benchmark::State& state)
    {
        const auto rate = (double) state.range (0);
        const auto start = (int) state.range (1);
        Rig rig (rate);
        rig.play (4.0); // a voice learned: frames do their full work

        // Every block that a start's work could reach: the longest fade
        // between the modes and two hops more.
        const int watched = (rig.processor.io.latencyFadeLength + 2 * lirovan::Engine::hopSize) / blockSize + 1;
        constexpr int starts = 32;

        std::vector<double> steady, worstOfStart;
        for (auto _ : state)
        {
            for (int r = 0; r < starts; ++r)
            {
                // Steady blocks between the starts, so that both see the
                // machine alike; each start at another place in the hop.
                const int steadyBlocks = (int) (0.25 * rate) / blockSize + r % (lirovan::Engine::hopSize / blockSize);
                for (int n = 0; n < steadyBlocks; ++n)
                    steady.push_back (rig.block());

                switch (start)
                {
                    case switchedOn:
                        // Back in studio mode (once its output is whole again and
                        // the fade is over), a while there, then live again.
                        rig.set ("live", 0.0f);
                        rig.play (0.3);
                        rig.set ("live", 1.0f);
                        break;
                    case afterReset:
                        rig.processor.reset();
                        break;
                    case afterPreparation:
                        rig.processor.prepareToPlay (rate, blockSize);
                        break;
                    default:
                        rig.set ("bypass", 1.0f);
                        rig.play (0.05);
                        rig.set ("bypass", 0.0f);
                        break;
                }

                double worst = 0.0;
                for (int n = 0; n < watched; ++n)
                    worst = std::max (worst, rig.block());
                worstOfStart.push_back (worst);
            }
        }

        const double p99 = percentile (steady, 0.99);
        const double typical = percentile (worstOfStart, 0.5);
        state.counters["steady_p99_us"] = p99 * 1e6;
        state.counters["start_worst_us"] = typical * 1e6;
        state.counters["start_max_us"] = *std::max_element (worstOfStart.begin(), worstOfStart.end()) * 1e6;
        state.counters["start_over_p99"] = typical / p99;
        state.counters["deadline_us"] = blockSize / rate * 1e6;
        state.SetLabel (std::string (nameOf (start)) + ", " + std::to_string ((int) rate) + " Hz");
    }
}

BENCHMARK (liveStart)
    ->ArgNames ({ "rate", "start" })
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { switchedOn, afterReset, afterPreparation, afterBypass } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
