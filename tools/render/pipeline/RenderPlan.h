#pragma once

#include "Automation.h"
#include "HostedParameters.h"
#include "LearnedVoice.h"
#include "Options.h"

#include "Engine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lirovan::render
{
    // A parameter change, resolved: which of the hosted parameters (an
    // index into HostedParameters) and the normalised value it receives.
    struct ParameterChange
    {
        int64_t sample = 0;
        int parameter = 0;
        float normalised = 0.0f;
    };

    struct ParameterChanges
    {
        std::vector<ParameterChange> initial;    // --set: before the preparation
        std::vector<ParameterChange> automation; // in sample order
    };

    // Checks every --set value and automation event against the hosted
    // plug-in's parameters; throws ToolError naming the first bad one.
    ParameterChanges planChanges (const std::vector<ParameterSetting>& settings,
                                  const std::vector<AutomationEvent>& events,
                                  const HostedParameters& parameters);

    // Where the render runs and what of it the output keeps.
    struct Timeline
    {
        int64_t inputLength = 0;
        int64_t total = 0;       // the input, then `latency` samples of silence
        int64_t outputStart = 0; // the delay dropped, unless it is kept
        int64_t outputEnd = 0;
    };

    // Throws ToolError for an automation event past the end.
    Timeline planTimeline (int64_t inputLength, int latency, bool keepLatency,
                           const std::vector<ParameterChange>& automation);

    // The state the plug-in starts from: --state-in as it is, or, with a
    // voice learned ahead (--learn-first, --learn-from) or given
    // (--voice-in), that state (or the plug-in's own as it loaded) carrying
    // the voice, so that it is in force from the first sample.
    struct StartingState
    {
        std::optional<juce::MemoryBlock> state;
        double learnedSeconds = -1.0;                       // voiced audio learned from; < 0: nothing learned ahead
        std::optional<lirovan::Engine::Voice> learnedVoice; // what was learned ahead, when any voice was heard
        double learnedAtRate = 0.0;                         // the rate its count is in frames of
        std::vector<std::string> notes;                     // warnings for the summary
    };

    // Learns here, from whole files; throws ToolError.
    StartingState planStartingState (const Options& options, const std::optional<juce::MemoryBlock>& stateIn,
                                     const HostedParameters& parameters, HostedPlugin& hosted,
                                     const ReadObserver& observe = {});
}
