#pragma once

// What the tests of the processor and its saved state share: its parameter
// table, the checks a state or an engine must pass, and states built to
// order. Plain code without GoogleTest, so the state fuzzer uses it too.

#include "PluginProcessor.h"

#include <cstddef>
#include <vector>

namespace testsupport
{
    // The plug-in's parameters in the processor's own order, with the ranges
    // their values must stay in, read from the processor's own layout.
    struct ParameterRange
    {
        juce::String id;
        float low, high;
    };

    const std::vector<ParameterRange>& parameterTable();

    // Sets a parameter to a value in its own units, as a host would.
    void setPlain (LirovanAudioProcessor& p, const juce::String& id, float value);

    lirovan::Engine::Voice publishedVoiceOf (const LirovanAudioProcessor& p);

    // Every parameter's live value is a finite number inside its range;
    // returns a description of the first that is not.
    juce::String firstParameterOutOfRange (LirovanAudioProcessor& p);

    // The same for the values saved in a state (the plug-in's own bytes).
    juce::String firstParameterOutOfRange (const juce::MemoryBlock& pluginState);

    // Everything the engine carries from frame to frame is a finite number;
    // returns the name of the first value that is not.
    juce::String firstNonFiniteEngineValue (const lirovan::Engine& e);

    // Whether bytes could send JUCE 7.0.5's XML reader into
    // one of its traps: a processing instruction after the start (it never
    // returns), bytes beyond ASCII (it reads past the end of a malformed
    // UTF-8 sequence) or thousands of tags (a nesting deep enough to overflow
    // its recursion). Tests then skip their own parse of such bytes.
    bool parserTrap (const void* data, std::size_t size);
    inline bool parserTrap (const juce::MemoryBlock& bytes) { return parserTrap (bytes.getData(), bytes.getSize()); }

    // Runs `input` through in blocks of `blockSize` and returns the output.
    juce::AudioBuffer<float> runInBlocks (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize,
                                          juce::MidiBuffer& midi);

    // A saved state of default parameters carrying `voiceText` ("" for none).
    juce::MemoryBlock stateWithVoice (const juce::String& voiceText, bool live = false);

    // XML text in the binary frame of AudioProcessor::copyXmlToBinary,
    // whatever the text holds.
    juce::MemoryBlock framedState (const juce::String& xml);
}
