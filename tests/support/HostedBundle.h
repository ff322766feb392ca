#pragma once

// The built VST3 bundle loaded as a DAW loads it: the render tool's host
// (HostedPlugin, with its checks and its state unwrapping) with what the
// tests add to it.

#include "HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace testsupport
{
    // The bundle this build makes.
    juce::File builtBundle();

    class Hosted
    {
    public:
        // Throws (a std::runtime_error) when the bundle does not load.
        explicit Hosted (const juce::File& bundle = builtBundle(), int initialBlockSize = 512);

        juce::AudioPluginInstance& operator*() noexcept { return plugin.instance(); }
        juce::AudioPluginInstance* operator->() noexcept { return &plugin.instance(); }

        // Mono or stereo in and out; false when the plug-in refuses.
        bool setChannels (int channels);
        int channels() { return plugin.instance().getTotalNumInputChannels(); }

        // The hosted parameter for one of the plug-in's own IDs; throws
        // when there is none.
        juce::AudioProcessorParameter& parameter (const juce::String& id) const { return plugin.parameter (id); }
        // Sets a parameter to a value in its own units (percent, Hz, dB, 0/1).
        void set (const juce::String& id, float value);

        // The plug-in's own state bytes in and out, without the host's and
        // the wrapper's framing around them.
        juce::MemoryBlock saveState() { return plugin.saveState(); }
        void restoreState (const void* data, size_t size) { plugin.restoreState (juce::MemoryBlock (data, size)); }
        void restoreState (const juce::MemoryBlock& b) { plugin.restoreState (b); }

        static juce::File bundle() { return builtBundle(); }

    private:
        lirovan::render::HostedPlugin plugin;
    };

    // The host document around a component state, and the component state
    // (without the wrapper's trailer) out of one.
    inline juce::MemoryBlock wrapComponentState (const void* data, size_t size)
    {
        return lirovan::render::HostedPlugin::wrapComponentState (juce::MemoryBlock (data, size));
    }

    inline juce::MemoryBlock unwrapComponentState (const juce::MemoryBlock& hostState)
    {
        return lirovan::render::HostedPlugin::unwrapComponentState (hostState);
    }
}
