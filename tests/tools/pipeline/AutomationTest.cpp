/*
 * Checks that parseAutomation turns a JSON array of [sample, id, value] triples into events.
 * Events must be ordered by sample, with ties kept in file order and true/false read as 1 and 0.
 * Every malformed text must throw a ToolError that names the problem and carries a column.
 */
#include "Automation.h"
#include "ToolError.h"

#include <gtest/gtest.h>

using namespace lirovan::render;

TEST (RenderAutomation, ReadsEventsAndSortsThemStably)
{
    // Out of order on purpose: sorting must move 0, 12 and 100 ahead of both 48000 events without
    // swapping those two.
    const auto events = parseAutomation (R"( [
        [48000, "listen", true],
        [0, "amount", 25.5],
        [48000, "listen", false],
        [12, "inGain", -6e0],
        [100, "bypass", 1]
    ] )");

    ASSERT_EQ (events.size(), 5u);
    EXPECT_EQ (events[0].sample, 0);
    EXPECT_EQ (events[0].id, "amount");
    EXPECT_DOUBLE_EQ (events[0].value, 25.5);
    EXPECT_EQ (events[1].sample, 12);
    EXPECT_DOUBLE_EQ (events[1].value, -6.0);
    EXPECT_EQ (events[2].sample, 100);
    // Two events at one sample keep their order in the file: the last wins.
    EXPECT_EQ (events[3].sample, 48000);
    // true reads as 1.0.
    EXPECT_DOUBLE_EQ (events[3].value, 1.0);
    EXPECT_EQ (events[4].sample, 48000);
    // false reads as 0.0, and coming second in the file, it is the one left in force.
    EXPECT_DOUBLE_EQ (events[4].value, 0.0);

    EXPECT_TRUE (parseAutomation ("[]").empty());
    EXPECT_EQ (parseAutomation ("[[4.8e4, \"a\\u006dount\", 1]]")[0].id, "amount");
    // An exponent form is accepted as a sample index as long as its value is a whole number: 4.8e4
    // is 48000.
    EXPECT_EQ (parseAutomation ("[[4.8e4, \"amount\", 1]]")[0].sample, 48000);
}

TEST (RenderAutomation, RefusesAnythingElseWithItsPlace)
{
    // `mentions` only has to appear somewhere in the message, not match it whole.
    struct Case { const char* text; const char* mentions; };
    const Case cases[] {
        { "", "JSON array" },
        { "{\"amount\": 1}", "JSON array" },
        { "[[0, \"amount\", 1]] trailing", "after the event list" },
        { "[[0, \"amount\", 1],]", "event 2 must be an array" },
        { "[[0, \"amount\"]]", "expected ','" },
        { "[[0, \"amount\", 1, 2]]", "exactly three" },
        { "[[-1, \"amount\", 1]]", "whole number of at least 0" },
        { "[[1.5, \"amount\", 1]]", "whole number" },
        { "[[1e300, \"amount\", 1]]", "whole number" },
        { "[[\"0\", \"amount\", 1]]", "sample index must be a number" },
        { "[[0, amount, 1]]", "must be a string" },
        { "[[0, 'amount', 1]]", "must be a string" },
        { "[[0, \"amount\", \"70\"]]", "value must be a number" },
        { "[[0, \"amount\", null]]", "value must be a number" },
        { "[[0, \"amount\", 1e999]]", "too large" },
        { "[[0, \"amount\", 01]]", "exactly three" },
        { "[[0, \"am\\qount\", 1]]", "bad escape" },
        { "[[0, \"amount, 1]]", "unterminated" },
        { "[\n[0, \"amount\", 1],\n[5, \"amount\" 1]]", "line 3" },
    };

    for (const auto& c : cases)
    {
        try
        {
            parseAutomation (c.text);
            // Reaching here means the text parsed without throwing.
            ADD_FAILURE() << "accepted: " << c.text;
        }
        catch (const ToolError& e)
        {
            const std::string message = e.what();
            EXPECT_NE (message.find (c.mentions), std::string::npos) << c.text << " -> " << message;
            EXPECT_NE (message.find ("column"), std::string::npos) << message;
        }
    }
}
