#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

class LirovanAudioProcessor;

namespace lirovan::render
{
    // The plug-in's processor built into this program, for --snapshot only:
    // it gets the same state, settings, automation and blocks as the hosted
    // plug-in, and its output is checked against the hosted output sample
    // for sample, so the editor it paints shows exactly what the hosted
    // plug-in learned (a bundle from another build fails the render).
    class InProcessTwin
    {
    public:
        // Mono or stereo in and out; throws ToolError when refused.
        explicit InProcessTwin (int channels);
        ~InProcessTwin();

        void restoreState (const juce::MemoryBlock& pluginState);
        void setParameter (const juce::String& id, float normalised);

        // Throws ToolError when its latency is not the hosted plug-in's.
        void prepare (double rate, int maxBlock, int hostedLatency);

        // Keeps the first `count` samples of the block before the hosted
        // plug-in processes it in place.
        void takeInput (const juce::AudioBuffer<float>& block, int count);

        // Processes the kept input and compares it with the hosted output;
        // throws ToolError when they differ.
        void processAndCompare (const juce::AudioBuffer<float>& hostedOutput, int count, int64_t position);

        LirovanAudioProcessor& processor() noexcept { return *twin; }

    private:
        std::unique_ptr<LirovanAudioProcessor> twin;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        int channels;
    };
}
