#pragma once

#include "Talker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>

namespace rtcheck
{
    // One main bus in and one out, of this channel set.
    inline juce::AudioProcessor::BusesLayout layoutFor (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    }

    inline juce::AudioProcessor::BusesLayout layoutFor (int channels)
    {
        return layoutFor (channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    }

    // Runs step() over and over on a thread of its own until stopped (at the
    // latest when destroyed).
    class RepeatingThread
    {
    public:
        explicit RepeatingThread (std::function<void()> stepToRun) : step (std::move (stepToRun))
        {
            worker = std::thread ([this] {
                while (running)
                    step();
            });
        }

        ~RepeatingThread() { stop(); }

        void stop()
        {
            running = false;
            if (worker.joinable())
                worker.join();
        }

    private:
        std::function<void()> step;
        std::atomic<bool> running { true };
        std::thread worker;
    };

    // Plays a speech-like voice through a prepared processor (in process or
    // hosted) on a thread of its own, pausing between blocks about as a
    // host's audio callback would, until stopped; checks every sample.
    class AudioThread
    {
    public:
        AudioThread (juce::AudioProcessor& p, int channels, int blockSize, std::uint32_t seed = 7, int pauseMs = 1)
            : processor (p), talker (48000.0, seed), buffer (channels, blockSize), pause (pauseMs)
        {
        }

        void stop() { worker.stop(); }

        std::atomic<int> blocks { 0 };
        std::atomic<bool> finite { true };

    private:
        void playBlock()
        {
            talker.fill (buffer, buffer.getNumSamples());
            processor.processBlock (buffer, midi);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (pause));
        }

        juce::AudioProcessor& processor;
        testsupport::Talker talker;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        const int pause;
        RepeatingThread worker { [this] { playBlock(); } }; // last: starts once the rest is ready
    };
}
