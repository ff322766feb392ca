// The help's table of parameters against the hosted plug-in's own.

#include "HostedParameters.h"
#include "OptionsParser.h"

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace lirovan::render;

TEST (RenderHelp, GivesEachParametersRangeAndDefault)
{
    HostedPlugin hosted { juce::File (rendertest::bundlePath()) };
    const HostedParameters table { hosted };

    // The help is written by hand; the hosted plug-in is what it must match.
    juce::StringArray lines; // each with its spaces run together
    for (const auto& line : juce::StringArray::fromLines (usageText()))
    {
        auto words = juce::StringArray::fromTokens (line, false);
        words.removeEmptyStrings();
        lines.add (words.joinIntoString (" "));
    }

    for (const auto& e : table.entries())
    {
        const auto range = e.isSwitch ? juce::String ("0/1") : juce::String (e.low) + ".." + juce::String (e.high) + " " + e.unit;
        const auto expected = e.id + " " + range + ", default " + juce::String (e.defaultValue);
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.startsWith (expected); }))
            << "no line \"" << expected << "\" in the help";
    }
    EXPECT_EQ (table.entries()[0].defaultValue, 70.0);
}
