#pragma once

#include "HostedPlugin.h"

#include <vector>

namespace lirovan::render
{
    // The hosted plug-in's parameters as --set and --automation address them,
    // in the plug-in's order: by the IDs its own saved state names (one
    // "PARAM" per parameter), each matched to a hosted parameter by the
    // number the VST3 wrapper gives the ID. Ranges, units and the conversion to the
    // normalised 0..1 value come from the hosted plug-in too, so whatever
    // bundle is hosted checks its own values.
    class HostedParameters
    {
    public:
        struct Entry
        {
            juce::String id;
            juce::String name;
            juce::String unit;
            double low = 0.0, high = 1.0; // the ends the plug-in shows, in its units
            bool isSwitch = false;        // two steps: 0 or 1
            juce::AudioProcessorParameter* hosted = nullptr;
        };

        // Reads the parameters from the plug-in's current state; throws
        // ToolError when the plug-in gives no readable state.
        explicit HostedParameters (HostedPlugin& plugin);

        const std::vector<Entry>& entries() const noexcept { return table; }

        // Index of the entry for this ID; throws ToolError for an unknown ID.
        int indexOf (const juce::String& id) const;

        // Value in its own units -> normalised, by the plug-in's own text
        // conversion. Switches take 0 or 1 only; other values must lie
        // within the range. Throws ToolError.
        float normalise (int index, double value) const;

        // Text as typed in --set: a number, or for switches also
        // true/false/on/off. Throws ToolError.
        double parseValue (int index, const juce::String& text) const;

    private:
        std::vector<Entry> table;
    };
}
