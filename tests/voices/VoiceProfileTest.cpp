// Voice profiles as files: what is written reads back to the same voice, and
// the render tool's voice JSON reads as a profile.

#include "ProfileTime.h"
#include "VoiceProfile.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace lirovan::voices;

namespace
{
    // Builds a profile that stresses the writer: a name with quotes, a backslash and non-ASCII
    // text to escape, band levels with tiny fractional parts that only an exact float round trip
    // keeps, a fractional frame count, and a time with milliseconds.
    VoiceProfile someProfile()
    {
        VoiceProfile p;
        p.name = juce::String::fromUTF8 ("Zoë \"the host\" \\ 声");
        for (size_t i = 0; i < p.bandsDb.size(); ++i)
            p.bandsDb[i] = -100.0f + 1.7f * (float) i + 1.0e-5f / (float) (i + 3);
        p.rate = 44100.0;
        p.voicedFrames = 12345.0f + 0.25f;
        p.made = juce::Time (1797000000123LL);
        return p;
    }

    // Band levels are compared byte for byte with memcmp, so any change in a float's bits counts,
    // even +0 against -0.
    void expectSameVoice (const VoiceProfile& a, const VoiceProfile& b)
    {
        EXPECT_EQ (a.name, b.name);
        EXPECT_EQ (std::memcmp (a.bandsDb.data(), b.bandsDb.data(), sizeof (a.bandsDb)), 0);
        EXPECT_EQ (a.rate, b.rate);
        // What the engine gets is a float count: the same float.
        EXPECT_EQ (a.engineVoice(), b.engineVoice());
        // ASSERT returns from the helper, so `made` is never dereferenced when only one side has a
        // time.
        ASSERT_EQ (a.made.has_value(), b.made.has_value());
        if (a.made)
        {
            EXPECT_EQ (a.made->toMilliseconds(), b.made->toMilliseconds());
        }
    }
}

TEST (VoiceProfile, WhatIsWrittenReadsBackToTheSameVoice)
{
    const auto profile = someProfile();
    const auto json = toJson (profile);
    // Checks the exact text layout: the version key followed by a comma, and the time as ISO 8601
    // UTC with milliseconds and a trailing Z.
    EXPECT_TRUE (json.contains ("\"version\": 1,"));
    EXPECT_TRUE (json.contains ("\"made\": \"2026-12-11T14:40:00.123Z\""));

    // The second argument names the profile only when the JSON has no name, as the next test
    // shows; here the written name must win.
    const auto read = readProfile (json, "fallback");
    ASSERT_TRUE (read.profile.has_value()) << read.problem;
    expectSameVoice (*read.profile, profile);
    // Seconds are frames times 1024 over the rate: 12345.25 * 1024 / 44100 is about 286.656 s.
    EXPECT_NEAR (read.profile->voicedSeconds(), 12345.25 * 1024.0 / 44100.0, 1.0e-9);

    // Without a time, and at every rate a voice can be counted at.
    for (const double rate : { 8000.0, 22050.0, 48000.0, 96000.0, 384000.0 })
    {
        auto p = profile;
        p.rate = rate;
        // With the time removed, `made` must read back as absent, not as some default time.
        p.made.reset();
        // The rates include 8000 and 384000, the same bounds InputFile accepts.
        const auto again = readProfile (toJson (p), "fallback");
        ASSERT_TRUE (again.profile.has_value()) << again.problem;
        expectSameVoice (*again.profile, p);
    }
}

TEST (VoiceProfile, TheRenderToolsVoiceJsonReadsAsAProfile)
{
    // As --voice-json writes it: the 47 numbers with the count last, and
    // the report's own lists, which a profile reader passes over.
    juce::String bands;
    // Forty-six levels from -60.5 in steps of 1, so the last is -60.5 + 45 = -15.5, matching the
    // checks on bandsDb[0] and bandsDb[45].
    for (int i = 0; i < 46; ++i)
        bands << (i == 0 ? "" : ", ") << juce::String (-60.5 + i);
    // "voice" holds 47 values: the 46 bands, then 4000, which must end up in voicedFrames.
    const auto json = "{\n  \"voice\": [" + bands + ", 4000],\n  \"learnedFrames\": 4000,\n  \"rate\": 96000,\n"
                                                    "  \"gains\": ["
        + bands + "],\n  \"deviations\": [null, 1e-3],\n  \"weight\": 0.5\n}\n";

    const auto read = readProfile (json, "from-file-name");
    ASSERT_TRUE (read.profile.has_value()) << read.problem;
    EXPECT_EQ (read.profile->name, "from-file-name");
    EXPECT_EQ (read.profile->bandsDb[0], -60.5f);
    EXPECT_EQ (read.profile->bandsDb[45], -15.5f);
    EXPECT_EQ (read.profile->rate, 96000.0);
    EXPECT_EQ (read.profile->voicedFrames, 4000.0);
    // 4000 * 1024 / 96000 is 42.666... s.
    EXPECT_NEAR (read.profile->voicedSeconds(), 4000.0 * 1024.0 / 96000.0, 1.0e-12);
    EXPECT_FALSE (read.profile->made.has_value());

    // Written before it said its rate: the count stands at the rate it is used at.
    const auto old = readProfile (json.replace ("  \"rate\": 96000,\n", ""), "old");
    ASSERT_TRUE (old.profile.has_value()) << old.problem;
    EXPECT_EQ (old.profile->rate, 0.0);
    EXPECT_EQ (old.profile->engineVoice().back(), 4000.0f);
}

TEST (VoiceProfile, ALaterVersionsExtraKeysArePassedOver)
{
    auto json = toJson (someProfile());
    // Inserts an unknown key whose value nests arrays, objects, null and true; the reader must
    // skip all of it and still read every known key.
    json = json.replace ("\"version\": 1,", "\"version\": 1, \"curve\": {\"points\": [[1, 2], [3, {\"x\": null}]], \"on\": true},");
    const auto read = readProfile (json, "x");
    ASSERT_TRUE (read.profile.has_value()) << read.problem;
    expectSameVoice (*read.profile, someProfile());
}

TEST (VoiceProfile, TimesAreReadAsIso8601Only)
{
    struct Case
    {
        const char* text;
        juce::int64 ms; // -1: refused
    };
    // Accepted forms need the T, seconds and a Z or ±hh:mm offset, with an optional fraction of at
    // least one digit. Offsets are subtracted: 17:08:45+01:00 and 11:38:45-04:30 both mean
    // 16:08:45Z. Refused cases cover a bare date, a space separator, no zone, an impossible day or
    // month, trailing text, an empty fraction and free text.
    const Case cases[] {
        { "1970-01-01T00:00:00Z", 0 },
        { "2026-12-17T16:08:45Z", 1797523725000LL },
        { "2026-12-17T16:08:45.5Z", 1797523725500LL },
        { "2026-12-17T17:08:45+01:00", 1797523725000LL },
        { "2026-12-17T11:38:45-04:30", 1797523725000LL },
        { "2026-12-17", -1 },
        { "2026-12-17 16:08:45Z", -1 },
        { "2026-12-17T16:08:45", -1 },
        { "2026-02-30T00:00:00Z", -1 },
        { "2026-13-01T00:00:00Z", -1 },
        { "2026-12-17T16:08:45Zjunk", -1 },
        { "2026-12-17T16:08:45.Z", -1 },
        { "yesterday", -1 },
        { "", -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto t = timeFromText (c.text);
        // The ASSERT stops the case before dereferencing when parsing and the expectation
        // disagree.
        ASSERT_EQ (t.has_value(), c.ms >= 0);
        if (t)
        {
            EXPECT_EQ (t->toMilliseconds(), c.ms);
        }
    }
    // Round trips through timeToText keep the exact millisecond, including fractions of 1 and 999
    // ms.
    for (const juce::int64 ms : { 0LL, 1797523725000LL, 1797523725001LL, 1797523725999LL })
        EXPECT_EQ (timeFromText (timeToText (juce::Time (ms)))->toMilliseconds(), ms);
}
