// A voice's name becomes a file name in the library: never a path out of
// the folder, never hidden, and always the name again when read back.

#include "VoiceNames.h"

#include <gtest/gtest.h>

using namespace lirovan::voices;

TEST (VoiceNames, EveryNameMapsToOneSafeFileNameAndBack)
{
    struct Case
    {
        const char* name;
        const char* fileName;
    };
    // '%' becomes %25, '/', '\\' and the listed punctuation get uppercase escapes, and a dot is
    // escaped when it starts the name, follows another dot, or ends the name. Example: "a..b"
    // becomes "a.%2Eb". Non-ASCII text is kept as it is.
    const Case cases[] {
        { "Host", "Host.json" },
        { "Mr. Smith, take 2", "Mr. Smith, take 2.json" },
        { "..", "%2E%2E.json" },
        { ".", "%2E.json" },
        { "../../etc/passwd", "%2E%2E%2F.%2E%2Fetc%2Fpasswd.json" },
        { ".hidden", "%2Ehidden.json" },
        { "a..b", "a.%2Eb.json" },
        { "ends with a dot.", "ends with a dot%2E.json" },
        { "AC/DC", "AC%2FDC.json" },
        { "back\\slash", "back%5Cslash.json" },
        { "100% me", "100%25 me.json" },
        { "C: drive? <yes> | \"no\" *", "C%3A drive%3F %3Cyes%3E %7C %22no%22 %2A.json" },
        { "Zoë — 声", "Zoë — 声.json" },
        { "%2E", "%252E.json" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String::fromUTF8 (c.name);
        ASSERT_EQ (problemWithName (name), juce::String());
        const auto file = fileNameFor (name);
        EXPECT_EQ (file, juce::String::fromUTF8 (c.fileName));
        EXPECT_FALSE (file.containsAnyOf ("/\\"));
        EXPECT_FALSE (file.startsWithChar ('.'));
        EXPECT_FALSE (file.contains (".."));
        // Reading the file name back must give the exact name, which shows the mapping is one to
        // one for these cases.
        EXPECT_EQ (nameFromFileName (file), name);
    }
}

TEST (VoiceNames, NamesThatCannotBeFileNamesAreRefused)
{
    struct Case
    {
        juce::String name;
        const char* problem;
    };
    const Case cases[] {
        { "", "is empty" },
        { " Host", "begins or ends with a space" },
        { "Host\t", "holds a control character" },
        { "two\nlines", "holds a control character" },
        { "bell\a", "holds a control character" },
        { juce::String::charToString (0x7f), "holds a control character" },
        { "a" + juce::String::charToString (0x85) + "b", "holds a control character" },
        { "a" + juce::String::charToString (0x2028) + "b", "holds a control character" },
        { juce::String::repeatedString ("x", 101), "is longer than 100 characters" },
        // Three bytes of UTF-8 each, and three bytes an escape.
        { juce::String::repeatedString (juce::String::fromUTF8 ("声"), 84), "is too long for a file name" },
        { juce::String::repeatedString ("/", 84), "is too long for a file name" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.quoted());
        EXPECT_EQ (problemWithName (c.name), c.problem);
    }
    // Exactly 100 characters is still accepted.
    EXPECT_EQ (problemWithName (juce::String::repeatedString ("x", 100)), juce::String());
    EXPECT_EQ (problemWithName (juce::String::repeatedString (juce::String::fromUTF8 ("声"), 83)), juce::String());
}

TEST (VoiceNames, OnlyTheSpellingTheLibraryMakesStandsForAName)
{
    // Two files must never stand for one name, and a file the library
    // would not have written is not taken for a voice.
    for (const char* fileName : { "Host.txt", "Host", ".json", "%2e%2e.json", "%41.json", "a%2.json", "a%ZZ.json",
                                  "..json", ".Host.json", "a:b.json", "%20Host.json", "%09.json" })
    {
        SCOPED_TRACE (fileName);
        EXPECT_EQ (nameFromFileName (fileName), juce::String());
    }
}
