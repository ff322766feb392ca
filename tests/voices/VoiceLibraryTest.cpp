// The library folder: where it is, what a listing makes of every kind of
// file found there, and saves that a reader never sees half done.

#include "VoiceLibrary.h"
#include "VoiceNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lirovan::voices;

namespace
{
    // Each test gets its own temporary root. The library folder two levels below it is not created
    // here, so the first listing finds no folder. The fields are initialised in declaration order,
    // which `folder` and `library` rely on.
    struct SavedVoices : ::testing::Test
    {
        juce::TemporaryFile root { "voices" };
        juce::File folder = root.getFile().getChildFile ("share/voices");
        VoiceLibrary library { folder };

        // All bands at `level`, 48 kHz, 30 voiced seconds and a fixed time, so saved texts are the
        // same from run to run and the text replacements below can find their targets.
        static VoiceProfile profile (const juce::String& name, float level = -40.0f)
        {
            VoiceProfile p;
            p.name = name;
            p.bandsDb.fill (level);
            p.rate = 48000.0;
            p.setVoicedSeconds (30.0);
            p.made = juce::Time (1797523725000LL);
            return p;
        }

        // Removes the whole tree, since saving creates the folders under the root.
        void TearDown() override { root.getFile().deleteRecursively(); }
    };

    // Sets an environment variable for a scope (unset with nullptr).
    struct ScopedVariable
    {
        ScopedVariable (const char* n, const char* value) : name (n)
        {
            // The old value is copied before setenv, which may invalidate the pointer getenv
            // returned.
            if (const char* old = std::getenv (n))
                before = old;
            if (value != nullptr)
                ::setenv (n, value, 1);
            else
                ::unsetenv (n);
        }
        ~ScopedVariable()
        {
            // A variable that was set to an empty string is restored as empty, not unset.
            if (before)
                ::setenv (name, before->c_str(), 1);
            else
                ::unsetenv (name);
        }
        // Not owned; the name must outlive this object, as the string literals used here do.
        const char* name;
        std::optional<std::string> before;
    };
}

TEST_F (SavedVoices, TheFolderFollowsXdgDataHome)
{
    // HOME is fixed so the default path under ~/.local/share is predictable.
    const ScopedVariable home ("HOME", "/home/someone");
    {
        const ScopedVariable data ("XDG_DATA_HOME", "/data/there");
        EXPECT_EQ (VoiceLibrary::defaultFolder().getFullPathName(), "/data/there/dorvale-audio/lirovan/voices");
    }
    // Unset, empty or relative (which the XDG rules call invalid): the default.
    for (const char* data : { (const char*) nullptr, "", "relative/share" })
    {
        // nullptr unsets the variable, so all three cases fall back to the path under HOME.
        const ScopedVariable variable ("XDG_DATA_HOME", data);
        EXPECT_EQ (VoiceLibrary::defaultFolder().getFullPathName(), "/home/someone/.local/share/dorvale-audio/lirovan/voices");
    }
}

TEST_F (SavedVoices, ASavedVoiceIsFoundAndListedByItsName)
{
    EXPECT_TRUE (library.list().voices.empty()) << "no folder yet: an empty library";

    // Names with a path part or a leading dot are saved like any other, and they must list back
    // unchanged.
    for (const auto* name : { "Host", "../Guest", ".hidden" })
        ASSERT_EQ (library.save (profile (name)), juce::String());
    // Saved again, a name replaces its voice.
    ASSERT_EQ (library.save (profile ("Host", -30.0f)), juce::String());

    const auto listing = library.list();
    EXPECT_TRUE (listing.skipped.empty());
    ASSERT_EQ (listing.voices.size(), 3u);
    // The expected order is ascending by the names' characters: '.' sorts before 'H', and "../"
    // sorts before ".h".
    EXPECT_EQ (listing.voices[0].name, "../Guest");
    EXPECT_EQ (listing.voices[1].name, ".hidden");
    EXPECT_EQ (listing.voices[2].name, "Host");
    // -30 shows that the second save under "Host" replaced the first.
    EXPECT_EQ (listing.voices[2].profile.bandsDb[0], -30.0f);

    const auto found = library.find ("../Guest");
    ASSERT_TRUE (found.voice.has_value()) << found.problem;
    EXPECT_EQ (found.voice->file.getParentDirectory(), folder);
    EXPECT_EQ (found.voice->profile.name, "../Guest");
    EXPECT_NEAR (found.voice->profile.voicedSeconds(), 30.0, 1.0e-9);

    // Nothing but the three profiles: no temporary left behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 3);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3);

    const auto missing = library.find ("Nobody");
    EXPECT_FALSE (missing.voice.has_value());
    EXPECT_TRUE (missing.problem.startsWith ("no voice named \"Nobody\" in the library")) << missing.problem;
    // An empty name finds nothing.
    EXPECT_FALSE (library.find ("").voice.has_value());
}

TEST_F (SavedVoices, DamagedAndForeignFilesAreSkippedWithTheReason)
{
    ASSERT_EQ (library.save (profile ("Good")), juce::String());
    // The cases below patch this text with replace(); if the saved format changes so that a target
    // is missing, replace leaves the text as is and that case's expected reason will not show.
    const auto good = folder.getChildFile ("Good.json").loadFileAsString();
    const auto write = [&] (const char* name, const juce::String& text) { folder.getChildFile (name).replaceWithText (text); };

    struct Case
    {
        const char* file;
        juce::String text;
        const char* reason;
    };
    const Case cases[] {
        { "empty.json", "", "not JSON of a voice profile: the text ends early" },
        { "cut short.json", good.substring (0, good.length() / 2), "not JSON of a voice profile" },
        { "list.json", "[1, 2, 3]", "expected '{'" },
        { "trailing.json", good + "x", "more after the object" },
        { "settings.json", "{\"theme\": \"dark\", \"scale\": 1.5}", "not a voice profile: it has no \"format\"" },
        { "other.json", good.replace ("lirovan-voice-profile", "an-eq-preset"), "a file of another kind" },
        { "newer.json", good.replace ("\"version\": 1", "\"version\": 2"), "made by a newer version of the profile format (2)" },
        { "half version.json", good.replace ("\"version\": 1", "\"version\": 1.5"), "\"version\" must be a whole number" },
        { "45 bands.json", good.replace ("[-40, ", "["), "\"bands\" must be a list of 46 levels" },
        { "loud.json", good.replace ("[-40, ", "[1e6, "), "band 1 must be a level" },
        { "word.json", good.replace ("[-40, ", "[\"loud\", "), "expected a number" },
        { "nan.json", good.replace ("[-40, ", "[NaN, "), "expected a number" },
        { "huge.json", good.replace ("[-40, ", "[1e999, "), "a number too large" },
        { "no rate.json", good.replace ("\"rate\": 48000", "\"other\": 48000"), "\"rate\" must be the sample rate" },
        { "rate.json", good.replace ("\"rate\": 48000", "\"rate\": 1000"), "\"rate\" must be the sample rate" },
        { "silent.json", good.replace ("\"voicedSeconds\": 30", "\"voicedSeconds\": 0"), "\"voicedSeconds\" must be" },
        { "twice.json", good.replace ("\"rate\": 48000", "\"rate\": 48000, \"rate\": 44100"), "\"rate\" given twice" },
        { "time.json", good.replace ("2026-12-17T16:08:45Z", "yesterday"), "\"made\" must be a time" },
        { "bell.json", good.replace ("\"name\": \"Good\"", "\"name\": \"a\\u0007b\""), "its name holds a control character" },
        { "bad escape.json", good.replace ("\"name\": \"Good\"", "\"name\": \"a\\qb\""), "a bad escape in a string" },
        { "deep.json", "{\"x\": " + juce::String::repeatedString ("[", 200000) + "}", "values nested too deeply" },
        { "voice.json", "{\"voice\": [1, 2, 3]}", "\"voice\" must be a list of 47 numbers" },
        { "notes.txt", "a note", "not a voice profile (those end in .json)" },
        { "a%zz.json", good, "its file name is not one the library gives a voice" },
    };
    for (const auto& c : cases)
        write (c.file, c.text);
    // Not text, far too large, and a folder, a pipe, a link to nowhere.
    folder.getChildFile ("binary.json").replaceWithData ("\xff\xfe\x00\x01\x80", 5);
    // 2 << 20 adds 2,097,152 spaces, about 2 MiB beyond the good text.
    write ("large.json", good + juce::String::repeatedString (" ", 2 << 20));
    folder.getChildFile ("folder.json").createDirectory();
    // Opening a FIFO for reading blocks until a writer opens it, so the listing must report it as
    // not a regular file rather than read it.
    ASSERT_EQ (::mkfifo (folder.getChildFile ("pipe.json").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (::symlink ("/nowhere/at/all.json", folder.getChildFile ("dangling.json").getFullPathName().toRawUTF8()), 0);
    // A hidden file is a save under way: passed over without a word.
    write (".Good.json.a1b2c3", good.substring (0, 10));

    const auto listing = library.list();
    ASSERT_EQ (listing.voices.size(), 1u);
    EXPECT_EQ (listing.voices[0].name, "Good");

    std::map<juce::String, juce::String> reasons;
    for (const auto& s : listing.skipped)
        reasons[s.file.getFileName()] = s.reason;
    auto expected = std::vector<std::pair<juce::String, juce::String>> {
        { "binary.json", "not text (UTF-8)" },
        { "large.json", "too large to be a voice profile" },
        { "folder.json", "not a regular file" },
        { "pipe.json", "not a regular file" },
        { "dangling.json", "cannot be read (No such file or directory)" },
    };
    for (const auto& c : cases)
        expected.emplace_back (c.file, c.reason);
    // Equal sizes mean that nothing beyond the expected files was skipped, the hidden one
    // included.
    EXPECT_EQ (reasons.size(), expected.size());
    for (const auto& [file, reason] : expected)
    {
        SCOPED_TRACE (file);
        ASSERT_EQ (reasons.count (file), 1u);
        // contains() lets a reason carry more detail than the expected words.
        EXPECT_TRUE (reasons[file].contains (reason)) << reasons[file];
    }

    // By name, a damaged voice says what is wrong with it.
    const auto found = library.find ("newer");
    EXPECT_FALSE (found.voice.has_value());
    EXPECT_TRUE (found.problem.contains ("newer.json")) << found.problem;
    EXPECT_TRUE (found.problem.contains ("made by a newer version")) << found.problem;
}

TEST_F (SavedVoices, AReaderNeverSeesASaveHalfDone)
{
    // One thread saves two voices of different lengths in turn under one
    // name; another reads it all the while. Written in place, a read would
    // catch a file cut short or a mixture of the two.
    ASSERT_EQ (library.save (profile ("Host", -40.0f)), juce::String());
    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 };
    std::thread writer ([&] {
        for (int i = 0; i < 300; ++i)
        {
            // The two levels differ in their number of digits, so consecutive saves write texts of
            // different lengths.
            auto p = profile ("Host", i % 2 == 0 ? -12.345678f : -40.0f);
            p.name = "Host";
            if (library.save (p).isEmpty())
                ++saves;
        }
        done = true;
    });

    int reads = 0, failures = 0;
    juce::String firstFailure;
    // At least one read is made even if the writer finishes first.
    while (! done || reads == 0)
    {
        const auto found = library.find ("Host");
        ++reads;
        // Band 45 is the last of the 46. A failed read, or any level other than the two saved,
        // counts as a failure.
        if (! found.voice || (found.voice->profile.bandsDb[45] != -40.0f && found.voice->profile.bandsDb[45] != -12.345678f))
            if (failures++ == 0)
                firstFailure = found.problem;
    }
    writer.join();
    EXPECT_EQ (saves, 300);
    EXPECT_EQ (failures, 0) << firstFailure;
    std::printf ("%d reads during 300 saves\n", reads);
    // Exactly one file remains after 300 saves, so no temporary is left behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (SavedVoices, ASaveThatCannotBeMadeSaysSoAndKeepsWhatWasThere)
{
    ASSERT_EQ (library.save (profile ("Host")), juce::String());
    const auto before = folder.getChildFile ("Host.json").loadFileAsString();

    auto noRate = profile ("Host", -1.0f);
    // A rate of zero must be refused.
    noRate.rate = 0.0;
    EXPECT_TRUE (library.save (noRate).contains ("needs the rate")) << library.save (noRate);
    EXPECT_TRUE (library.save (profile ("bad\nname")).contains ("holds a control character"));
    // Neither refused save touched the file that was already there.
    EXPECT_EQ (folder.getChildFile ("Host.json").loadFileAsString(), before);

    // A file where the folder should be.
    const auto blocked = root.getFile().getChildFile ("blocked");
    // A plain file stands where the folder's parent should be, so the folder cannot be made.
    blocked.replaceWithText ("not a folder");
    const VoiceLibrary nowhere (blocked.getChildFile ("voices"));
    const auto problem = nowhere.save (profile ("Host"));
    EXPECT_TRUE (problem.startsWith ("cannot make the voice library's folder")) << problem;
    EXPECT_EQ (blocked.loadFileAsString(), "not a folder");
}
