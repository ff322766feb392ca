#pragma once

#include "AudioFileIO.h"
#include "AudioSink.h"
#include "HostedParameters.h"
#include "HostedPlugin.h"
#include "InProcessTwin.h"
#include "Loudness.h"
#include "RenderPlan.h"

#include <optional>

namespace lirovan::render
{
    // The transport of an offline bounce: playing, at the block's position.
    class RenderPlayHead : public juce::AudioPlayHead
    {
    public:
        explicit RenderPlayHead (double rate) : sampleRate (rate) {}

        juce::Optional<PositionInfo> getPosition() const override;

        int64_t position = 0;

    private:
        double sampleRate;
    };

    // What a render drives: the hosted plug-in and, for --snapshot only,
    // the in-process twin beside it. Every change goes to both.
    struct RenderInstances
    {
        HostedPlugin& hosted;
        const HostedParameters& parameters;
        InProcessTwin* twin = nullptr;

        void apply (const ParameterChange& change);
    };

    // Restores the state, applies the --set values and prepares the
    // instances at this rate, as a DAW opens a project. Returns the hosted
    // plug-in's latency; throws ToolError when it is absurd or the twin's
    // differs.
    int prepareInstances (RenderInstances& instances, const std::optional<juce::MemoryBlock>& stateIn,
                          const std::vector<ParameterChange>& initial, double rate, int maxBlock,
                          RenderPlayHead& playHead);

    // Runs the prepared instances over the whole timeline in the planned
    // blocks, with the automation, and writes the kept range to `output`.
    // `inputMeter`, when given, measures the input as read.
    void runBlocks (RenderInstances& instances, InputFile& input, AudioSink& output,
                    const std::vector<ParameterChange>& automation, const Timeline& timeline,
                    const BlockSizing& blocks, RenderPlayHead& playHead, LoudnessMeter* inputMeter = nullptr);
}
