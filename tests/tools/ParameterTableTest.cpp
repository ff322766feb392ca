/*
 * Checks the render tool's parameter table against a live processor: the IDs and their order, how
 * text in each parameter's own units becomes a normalised value, and the messages thrown for
 * unknown IDs and for bad values.
 */
#include "ParameterTable.h"
#include "ToolError.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

using namespace lirovan::render;

namespace
{
    // Each test gets a fresh processor and a table read from it; table must stay declared after
    // processor, because members are built in declaration order.
    struct ParameterTableTest : ::testing::Test
    {
        LirovanAudioProcessor processor;
        ParameterTable table { processor };

        // Finds the index, parses the text in the parameter's units and maps it to 0..1; a
        // ToolError from any of these steps propagates.
        float normalise (const char* id, const char* text)
        {
            const int i = table.indexOf (id);
            return table.normalise (i, table.parseValue (i, text));
        }

        // Turns a thrown ToolError into its message, or into "accepted" when nothing is thrown, so
        // tests can search the text.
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

TEST_F (ParameterTableTest, KnowsTheEightParameters)
{
    juce::StringArray ids;
    for (const auto& e : table.entries())
        ids.add (e.id);
    EXPECT_EQ (ids.joinIntoString (","), "amount,highpass,listen,inGain,outGain,gainMatch,bypass,live");
}

TEST_F (ParameterTableTest, ValuesInTheirOwnUnits)
{
    EXPECT_FLOAT_EQ (normalise ("amount", "70"), 0.7f);
    EXPECT_FLOAT_EQ (normalise ("amount", "0"), 0.0f);
    EXPECT_FLOAT_EQ (normalise ("amount", "100"), 1.0f);
    // The high-pass control's skew puts 90 Hz at half travel.
    EXPECT_NEAR (normalise ("highpass", "90"), 0.5f, 1.0e-4f);
    EXPECT_FLOAT_EQ (normalise ("highpass", "400"), 1.0f);
    EXPECT_FLOAT_EQ (normalise ("inGain", "-24"), 0.0f);
    // outGain spans -24 to 24 dB, so 6 dB gives (6 + 24) / 48 = 0.625.
    EXPECT_FLOAT_EQ (normalise ("outGain", "6"), 0.625f);
    EXPECT_FLOAT_EQ (normalise ("listen", "1"), 1.0f);
    EXPECT_FLOAT_EQ (normalise ("bypass", "on"), 1.0f);
    EXPECT_FLOAT_EQ (normalise ("gainMatch", "false"), 0.0f);

    // Through the processor's own parameter, the value comes back in its units.
    auto* highpass = processor.parameters.getParameter ("highpass");
    // The table's value for 80 Hz, set through the processor's parameter, reads back as 80 Hz, so
    // both apply the same skew.
    highpass->setValueNotifyingHost (normalise ("highpass", "80"));
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("highpass")->load(), 80.0f, 1.0e-3f);
}

TEST_F (ParameterTableTest, RefusesUnknownIdsAndValuesOutsideTheRange)
{
    EXPECT_NE (failure ("loudness", "3").find ("unknown parameter ID \"loudness\""), std::string::npos);
    // IDs are matched with case taken into account.
    EXPECT_NE (failure ("Amount", "3").find ("unknown parameter ID"), std::string::npos);
    EXPECT_NE (failure ("amount", "100.5").find ("out of range (0 to 100 %)"), std::string::npos);
    EXPECT_NE (failure ("amount", "-0.1").find ("out of range"), std::string::npos);
    EXPECT_NE (failure ("highpass", "10").find ("out of range (20 to 400 Hz)"), std::string::npos);
    EXPECT_NE (failure ("inGain", "24.01").find ("out of range (-24 to 24 dB)"), std::string::npos);
    EXPECT_NE (failure ("listen", "0.5").find ("switch value (0 or 1)"), std::string::npos);
    EXPECT_NE (failure ("bypass", "2").find ("switch value"), std::string::npos);
    EXPECT_NE (failure ("amount", "seventy").find ("not a number"), std::string::npos);
    // Words that switches accept are not numbers for a continuous parameter.
    EXPECT_NE (failure ("amount", "on").find ("not a number"), std::string::npos);
    EXPECT_NE (failure ("outGain", "nan").find ("not a number"), std::string::npos);
}
