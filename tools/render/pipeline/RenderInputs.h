#pragma once

#include "AudioFileIO.h"
#include "Automation.h"
#include "Options.h"

#include <optional>
#include <vector>

namespace lirovan::render
{
    // What a render reads before the plug-in loads, each piece checked
    // here so that a bad one fails before any work: the input audio, the
    // sample format of the output, the automation and the state to restore.
    struct RenderInputs
    {
        // Throws ToolError.
        explicit RenderInputs (const Options& options);

        InputFile audio;
        SampleFormat format;
        std::vector<AutomationEvent> events;
        std::optional<juce::MemoryBlock> stateIn;
    };

    // Refuses an output named twice or one that would overwrite an input.
    void checkDistinctFiles (const Options& options);

    // The VST3 bundle to host: --plugin, or the one built with the tool.
    juce::File pluginBundle (const Options& options);
}
