#pragma once

#include "Options.h"
#include "RenderLoop.h"

#include <cstdint>

namespace lirovan::render
{
    struct RenderSummary
    {
        int64_t inputSamples = 0;
        int64_t outputSamples = 0;
        int channels = 0;
        double sampleRate = 0.0;
        SampleFormat format = SampleFormat::same;
        int latency = 0;
    };

    // Does the whole job that the options describe; throws ToolError.
    RenderSummary render (const Options& options);
}
