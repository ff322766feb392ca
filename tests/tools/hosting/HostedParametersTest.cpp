/*
 * Tests the parameter table that the render tool builds from the plug-in bundle it hosts. It
 * checks the table's IDs, ranges, units and switches, its conversion of typed text to normalised
 * values, and the ToolError messages for unknown IDs or unusable values. Conversion always runs
 * indexOf, then parseValue, then normalise. The in-process processor's own parameters give the
 * expected numbers.
 */
#include "HostedParameters.h"
#include "ToolError.h"

#include "PluginProcessor.h"
#include "RenderToolSupport.h"

#include <gtest/gtest.h>


using namespace lirovan::render;

namespace
{
    // The parameters as the tool reads them from the built bundle; the
    // in-process processor is only the yardstick.
    struct HostedParametersTest : ::testing::Test
    {
        // The table is built from hosted and keeps pointers into its parameters, so hosted must be
        // declared first: members are constructed in declaration order.
        HostedPlugin hosted { juce::File (rendertest::bundlePath()) };
        HostedParameters table { hosted };

        // Converts text the way the tool does: find the index by ID, parse the text for that
        // index, then normalise it; any ToolError passes to the caller.
        float normalise (const char* id, const char* text)
        {
            const int i = table.indexOf (id);
            return table.normalise (i, table.parseValue (i, text));
        }

        // Turns a rejection into its message and a success into "accepted", so tests can search
        // the text of the error.
        std::string failure (const char* id, const char* text)
        {
            try
            {
                normalise (id, text);
            }
            catch (const ToolError& e)
            {
                return e.what();
            }
            return "accepted";
        }
    };
}

TEST_F (HostedParametersTest, ReadsIdsRangesAndUnitsFromTheHostedPlugin)
{
    // Each entry reads as its ID followed by "switch" or low..high and unit; the expected string
    // fixes the order of entries as well as their values.
    juce::StringArray shown;
    for (const auto& e : table.entries())
        shown.add (e.id + " " + (e.isSwitch ? juce::String ("switch") : juce::String (e.low) + ".." + juce::String (e.high) + " " + e.unit));
    EXPECT_EQ (shown.joinIntoString (", "),
               "amount 0..100 %, highpass 20..400 Hz, listen switch, inGain -24..24 dB, "
               "outGain -24..24 dB, gainMatch switch, bypass switch, live switch, tone -6..6 dB");

    for (const auto& e : table.entries())
        EXPECT_EQ (e.hosted, &hosted.parameter (e.id)) << e.id;
}

TEST_F (HostedParametersTest, ConvertsAsThePluginsOwnParameters)
{
    // The plug-in converts the value itself; it lands where the
    // processor's own parameter puts it.
    LirovanAudioProcessor reference;
    struct Case
    {
        const char* id;
        const char* text;
    };
    // Both ends of each range and non-integer values are compared exactly, so the hosted
    // conversion must match the processor's bit for bit.
    for (const auto& c : { Case { "amount", "70" }, Case { "amount", "0" }, Case { "amount", "100" },
                           Case { "amount", "33.3" }, Case { "highpass", "90" }, Case { "highpass", "400" },
                           Case { "highpass", "123.45" }, Case { "inGain", "-24" }, Case { "outGain", "6" },
                           Case { "outGain", "-0.1" }, Case { "tone", "-6" }, Case { "tone", "2.5" } })
    {
        auto* own = dynamic_cast<juce::RangedAudioParameter*> (reference.parameters.getParameter (c.id));
        ASSERT_NE (own, nullptr) << c.id;
        EXPECT_EQ (normalise (c.id, c.text), own->convertTo0to1 (juce::String (c.text).getFloatValue()))
            << c.id << "=" << c.text;
    }

    EXPECT_FLOAT_EQ (normalise ("amount", "70"), 0.7f);
    EXPECT_NEAR (normalise ("highpass", "90"), 0.5f, 1.0e-4f); // the skew puts 90 Hz at half travel
    // Switches also take words: "on" reads as 1 and "false" as 0.
    EXPECT_FLOAT_EQ (normalise ("listen", "1"), 1.0f);
    EXPECT_FLOAT_EQ (normalise ("bypass", "on"), 1.0f);
    EXPECT_FLOAT_EQ (normalise ("gainMatch", "false"), 0.0f);
}

TEST_F (HostedParametersTest, RefusesUnknownIdsAndValuesOutsideTheRange)
{
    // The message lists the known IDs in table order, and ID lookup is case-sensitive: "Amount" is
    // refused too.
    EXPECT_NE (failure ("loudness", "3").find ("unknown parameter ID \"loudness\" (known: amount, highpass, listen,"),
               std::string::npos);
    EXPECT_NE (failure ("Amount", "3").find ("unknown parameter ID"), std::string::npos);
    // Range ends are inclusive: 100 converts, while 100.5 and -0.1 fail.
    EXPECT_NE (failure ("amount", "100.5").find ("out of range (0 to 100 %)"), std::string::npos);
    EXPECT_NE (failure ("amount", "-0.1").find ("out of range"), std::string::npos);
    EXPECT_NE (failure ("highpass", "10").find ("out of range (20 to 400 Hz)"), std::string::npos);
    EXPECT_NE (failure ("inGain", "24.01").find ("out of range (-24 to 24 dB)"), std::string::npos);
    // A switch takes only 0 or 1, and a continuous parameter takes no words; "nan" fails as not a
    // number before any range check.
    EXPECT_NE (failure ("listen", "0.5").find ("switch value (0 or 1)"), std::string::npos);
    EXPECT_NE (failure ("bypass", "2").find ("switch value"), std::string::npos);
    EXPECT_NE (failure ("amount", "seventy").find ("not a number"), std::string::npos);
    EXPECT_NE (failure ("amount", "on").find ("not a number"), std::string::npos);
    EXPECT_NE (failure ("outGain", "nan").find ("not a number"), std::string::npos);
}
