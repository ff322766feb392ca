#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace lirovan::render
{
    // The plug-in's parameters as the tool knows them: IDs, ranges and units,
    // taken from a reference processor (the plug-in's own layout, so no range
    // is written twice). Turns a value in the parameter's own units into the
    // normalised 0..1 value that travels to the hosted plug-in.
    class ParameterTable
    {
    public:
        struct Entry
        {
            juce::String id;
            juce::String name;
            juce::String unit;
            juce::NormalisableRange<float> range;
            bool isSwitch = false;
        };

        explicit ParameterTable (juce::AudioProcessor& reference);

        const std::vector<Entry>& entries() const noexcept { return table; }

        // Index of the entry for this ID; throws ToolError for an unknown ID.
        int indexOf (const juce::String& id) const;

        // Value in its own units -> normalised. Switches take 0 or 1 only;
        // other values must lie within the range. Throws ToolError.
        float normalise (int index, double value) const;

        // Text as typed in --set: a number, or for switches also
        // true/false/on/off. Throws ToolError.
        double parseValue (int index, const juce::String& text) const;

    private:
        std::vector<Entry> table;
    };
}
