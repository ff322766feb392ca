#pragma once

#include "AudioFileIO.h"
#include "HostedPlugin.h"
#include "InProcessTwin.h"
#include "Options.h"
#include "StagedFile.h"

#include <memory>

namespace lirovan::render
{
    // Everything a render writes, under temporary names from the start (so
    // an unwritable folder fails before the work) until commit() puts it
    // all in place at once.
    class RenderOutputs
    {
    public:
        // Throws ToolError.
        RenderOutputs (const Options& options, SampleFormat format, double sampleRate, int channels);

        OutputFile& audio() noexcept { return *output; }

        // Whether the plug-in's state at the end is wanted (--state-out,
        // --voice-json).
        bool needFinalState() const noexcept { return stateOut != nullptr || voiceJson != nullptr; }

        // --state-out and --voice-json from the plug-in's own state bytes
        // at the end of the render.
        void writeFinalState (const juce::MemoryBlock& pluginState, double sampleRate);

        // --snapshot: the twin's editor.
        void writeSnapshot (InProcessTwin& twin, double scale, std::optional<bool> dark);

        void commit();

    private:
        std::unique_ptr<StagedFile> stateOut, voiceJson, snapshot;
        std::unique_ptr<OutputFile> output;
    };

    // The hosted plug-in's own state bytes; throws ToolError when it gives none.
    juce::MemoryBlock finalStateOf (HostedPlugin& hosted);
}
