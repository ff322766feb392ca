#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lirovan::render
{
    // The plug-in loaded from its VST3 bundle through JUCE 7.0.5's VST3
    // hosting, as a DAW loads it.
    class HostedPlugin
    {
    public:
        // Loads the bundle; throws ToolError when there is none, when it does
        // not load or when it is another plug-in. The tests that load the
        // built bundle use it too, some with a block size of their own.
        explicit HostedPlugin (const juce::File& bundle, int initialBlockSize = 512);
        ~HostedPlugin();

        juce::AudioPluginInstance& instance() noexcept { return *plugin; }

        // Mono or stereo in and out; throws ToolError when the plug-in refuses.
        void setChannels (int channels);

        // The hosted parameter for one of the plug-in's own parameter IDs
        // ("amount", ...); throws ToolError when the plug-in has no such one.
        juce::AudioProcessorParameter& parameter (const juce::String& id) const;

        // The same, or nullptr when the plug-in has no such parameter.
        juce::AudioProcessorParameter* findParameter (const juce::String& id) const;

        // The plug-in's own state bytes (what its getStateInformation gives)
        // in and out. JUCE 7.0.5's VST3 host keeps them wrapped in an XML
        // document of the component's and controller's streams; these two
        // translate.
        void restoreState (const juce::MemoryBlock& pluginState);
        juce::MemoryBlock saveState();

        // The number JUCE 7.0.5's VST3 wrapper gives a parameter with
        // this ID (a 31-bit hash of the ID), as the hosted side shows it.
        static juce::String vst3ParameterId (const juce::String& id);

        // Host state document around a plug-in's own state bytes, and back.
        // unwrap drops the trailer that JUCE 7.0.5's VST3 wrapper appends
        // to the component stream; it returns an empty block when the
        // document holds no component state.
        static juce::MemoryBlock wrapComponentState (const juce::MemoryBlock& pluginState);
        static juce::MemoryBlock unwrapComponentState (const juce::MemoryBlock& hostState);

        static constexpr const char* expectedName = "DA Lirovan";

    private:
        juce::VST3PluginFormat format;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };
}
