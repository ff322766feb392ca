#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace lirovan::render
{
    // Parses a whole decimal number, refusing anything else (sign, spaces,
    // fractions, overflow). Returns nothing when the text is not one.
    std::optional<int64_t> parseWholeNumber (const juce::String& text);

    // Parses a finite decimal number with nothing around it.
    std::optional<double> parseNumber (const juce::String& text);
}
