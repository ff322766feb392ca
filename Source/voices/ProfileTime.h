#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace lirovan::voices
{
// A moment as ISO 8601 in UTC ("2026-12-17T16:08:45Z", with
// milliseconds when it has any).
juce::String timeToText (juce::Time t);

// "YYYY-MM-DDTHH:MM:SS", optional fraction, then "Z" or "+HH:MM" /
// "-HH:MM"; nothing else.
std::optional<juce::Time> timeFromText (const juce::String& text);
}
