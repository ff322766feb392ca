/*
 * Runs the plug-in's processor, compiled into this program, beside the hosted copy and stops the
 * render when their outputs differ. The caller restores the state, sets parameters and calls
 * prepare. Then, for each block, it calls takeInput before the hosted plug-in overwrites the block
 * and processAndCompare afterwards; buffer keeps the input between the two calls.
 */
#include "InProcessTwin.h"
#include "ToolError.h"

#include "PluginProcessor.h"

#include <cstring>

namespace lirovan::render
{
    InProcessTwin::InProcessTwin (int channelCount)
        : twin (std::make_unique<LirovanAudioProcessor>()), channels (channelCount)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        if (! twin->setBusesLayout ({ { set }, { set } }))
            throw ToolError ("the in-process plug-in refuses " + set.getDescription().toStdString());
    }

    // The destructor is defined here, where LirovanAudioProcessor is a complete type, so the
    // unique_ptr can delete it.
    InProcessTwin::~InProcessTwin() = default;

    void InProcessTwin::restoreState (const juce::MemoryBlock& pluginState)
    {
        // Unlike HostedPlugin::restoreState, the raw bytes go straight in, with no host document
        // around them.
        twin->setStateInformation (pluginState.getData(), (int) pluginState.getSize());
    }

    void InProcessTwin::setParameter (const juce::String& id, float normalised)
    {
        if (auto* p = twin->parameters.getParameter (id))
            p->setValueNotifyingHost (normalised);
        else
            throw ToolError ("the in-process plug-in has no parameter \"" + id.toStdString() + "\"");
    }

    void InProcessTwin::prepare (double rate, int maxBlock, int hostedLatency)
    {
        // takeInput and processAndCompare rely on count never exceeding maxBlock.
        buffer.setSize (channels, maxBlock);
        twin->setNonRealtime (true);
        twin->prepareToPlay (rate, maxBlock);

        if (twin->getLatencySamples() != hostedLatency)
            throw ToolError ("the hosted plug-in and this tool's engine report different latencies");
    }

    void InProcessTwin::takeInput (const juce::AudioBuffer<float>& block, int count)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, block, c, 0, count);
    }

    void InProcessTwin::processAndCompare (const juce::AudioBuffer<float>& hostedOutput, int count, int64_t position)
    {
        // This buffer refers to the kept samples without copying them, so the processor works on
        // them in place, cut to count samples.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, count);
        twin->processBlock (block, midi);
        // Cleared so that MIDI the processor leaves in the buffer does not reach the next block.
        midi.clear();

        // The comparison is bitwise: +0 against -0, or a difference in the last bit, already
        // fails.
        for (int c = 0; c < channels; ++c)
            if (std::memcmp (hostedOutput.getReadPointer (c), buffer.getReadPointer (c), sizeof (float) * (size_t) count) != 0)
                throw ToolError ("the hosted plug-in's output differs from this tool's own engine near sample "
                                 + std::to_string (position) + "; --snapshot needs the plug-in built together "
                                                               "with this tool");
    }
}
