#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace lirovan::render
{
    // One automation point: from input sample `sample` on, parameter `id`
    // has `value` in its own units (booleans arrive as 0 and 1).
    struct AutomationEvent
    {
        int64_t sample = 0;
        juce::String id;
        double value = 0.0;
    };

    // Parses the automation file's text: a JSON array of
    // [sample_index, "id", value] arrays, where sample_index is a whole number
    // of at least 0 and value a number, true or false. Returns the events
    // sorted by sample (stable: events at the same sample keep file order).
    // Throws ToolError naming the line and column of the first fault.
    std::vector<AutomationEvent> parseAutomation (const juce::String& text);
}
