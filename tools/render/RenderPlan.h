#pragma once

#include "Automation.h"
#include "HostedParameters.h"
#include "Options.h"

#include <cstdint>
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
        int64_t total = 0;        // the input, then `latency` samples of silence
        int64_t outputStart = 0;  // the delay dropped, unless it is kept
        int64_t outputEnd = 0;
    };

    // Throws ToolError for an automation event past the end.
    Timeline planTimeline (int64_t inputLength, int latency, bool keepLatency,
                           const std::vector<ParameterChange>& automation);
}
