#pragma once

#include "Options.h"
#include "Render.h"

#include <juce_core/juce_core.h>

namespace lirovan::render
{
    // --report: one line of JSON about a render (or an --analyze-only run)
    // that took `seconds`; the fields are listed in the usage text.
    juce::String reportLine (const Options& options, const RenderSummary& summary, double seconds);
}
