// The voice library from the command line: a voice saved by one render is
// listed, and another render starts from it by name, as from the file.

#include "RenderToolSupport.h"

#include "Engine.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace rendertest;

namespace
{
    // Each test gets its own scratch folder holding a stereo and a mono input, and every run of
    // the tool is pointed at the voice library inside that folder.
    struct VoiceLibraryTool : ::testing::Test
    {
        ScratchFolder scratch;
        // This path is the scratch "data" folder that run passes as XDG_DATA_HOME, followed by
        // dorvale-audio/lirovan/voices, so the test reads the same folder the tool writes.
        juce::File library = scratch.file ("data/dorvale-audio/lirovan/voices");
        std::string path (const char* name) const { return scratch.file (name).getFullPathName().toStdString(); }

        // Every run sees the scratch folder's library only.
        RunResult run (const std::vector<std::string>& args) const
        {
            return runTool (args, { "XDG_DATA_HOME=" + path ("data") });
        }

        void SetUp() override
        {
            // voice.wav is 2 channels of 5 * 48000 frames at 24 bits, long enough for more than 3
            // voiced seconds; other.wav is 1 channel of 2 * 48000 frames at 0.3 of the same
            // signal.
            writeAudio (scratch.file ("voice.wav"), 2, 5 * 48000, 24, [] (int c, int i) { return voiceLike (c, i); });
            writeAudio (scratch.file ("other.wav"), 1, 2 * 48000, 24, [] (int c, int i) { return 0.3f * voiceLike (c, i); });
        }

        juce::MemoryBlock bytes (const char* name) const
        {
            juce::MemoryBlock b;
            scratch.file (name).loadFileAsData (b);
            return b;
        }

        // Parses the whole file as JSON, so the saved profile and the reports can be compared
        // field by field.
        static juce::var json (const juce::File& file) { return juce::JSON::parse (file.loadFileAsString()); }

        // Takes at most count entries and stops at the end of the list; a value that is not an
        // array gives an empty vector, and both sides go through the same float cast.
        static std::vector<float> numbers (const juce::var& list, int count)
        {
            std::vector<float> v;
            for (int i = 0; i < count && list.getArray() != nullptr && i < list.size(); ++i)
                v.push_back ((float) (double) list[i]);
            return v;
        }
    };
}

TEST_F (VoiceLibraryTool, ASavedVoiceIsTheVoiceLearnedAndStartsARenderByName)
{
    // Learned ahead: the profile holds what was learned from the whole file.
    auto result = run ({ "--analyze-only", "--save-voice", "Host / take 1", "--report", path ("report.json"), path ("voice.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The slash in "Host / take 1" is stored as %2F in the file name, so the name does not open a
    // subfolder, while the profile's name field keeps the slash.
    const auto saved = library.getChildFile ("Host %2F take 1.json");
    ASSERT_TRUE (saved.existsAsFile());
    const auto profile = json (saved);
    EXPECT_EQ (profile["format"].toString(), "lirovan-voice-profile");
    EXPECT_EQ ((int) profile["version"], 1);
    EXPECT_EQ (profile["name"].toString(), "Host / take 1");
    EXPECT_EQ ((double) profile["rate"], 48000.0);
    // Only the trailing Z of the made field is checked, not the rest of the stamp.
    EXPECT_TRUE (profile["made"].toString().endsWith ("Z"));
    const auto learned = json (scratch.file ("report.json"))["learnedVoice"];
    // The first 46 bands must match the learnedVoice bands that --report wrote for the same
    // analysis.
    EXPECT_EQ (numbers (profile["bands"], 46), numbers (learned["bands"], 46));
    EXPECT_NEAR ((double) profile["voicedSeconds"], (double) learned["voicedSeconds"], 1.0e-6);
    EXPECT_GT ((double) profile["voicedSeconds"], 3.0);

    // Listed by name, one voice a line.
    result = run ({ "--list-voices" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The listing is tab-separated: the name comes first, the rate appears as "48000 Hz" between
    // tabs, and one newline means exactly one voice.
    EXPECT_EQ (result.out.substr (0, result.out.find ('\t')), "Host / take 1");
    EXPECT_NE (result.out.find ("\t48000 Hz\t"), std::string::npos) << result.out;
    EXPECT_EQ (std::count (result.out.begin(), result.out.end(), '\n'), 1);

    // By name and by its file, the same render and the same voice at the end.
    for (const auto& [voice, out] : { std::pair { std::string ("Host / take 1"), "by-name" }, { saved.getFullPathName().toStdString(), "by-file" } })
    {
        // Both runs render other.wav, the first naming the voice and the second giving the saved
        // file's full path, each with its own .wav and .json output.
        result = run ({ "--voice-in", voice, "--voice-json", path ((std::string (out) + ".json").c_str()), path ("other.wav"),
                        path ((std::string (out) + ".wav").c_str()) });
        ASSERT_EQ (result.exitCode, 0) << result.err;
    }
    // The outputs must be byte for byte the same, so looking up a voice by name resolves to
    // exactly that file.
    EXPECT_EQ (bytes ("by-name.wav"), bytes ("by-file.wav"));
    EXPECT_EQ (scratch.file ("by-name.json").loadFileAsString(), scratch.file ("by-file.json").loadFileAsString());
    // And the voice did take hold: unlike a render that starts from nothing.
    result = run ({ path ("other.wav"), path ("plain.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // A render of other.wav without --voice-in must differ, which shows the loaded voice changed
    // the output.
    EXPECT_NE (bytes ("plain.wav"), bytes ("by-name.wav"));
}

TEST_F (VoiceLibraryTool, WithoutLearningAheadTheVoiceTheRenderEndsWithIsSaved)
{
    // As --voice-json writes it, in the profile's own form; and a voice
    // JSON dropped into the library is a voice there too.
    auto result = run ({ "--save-voice", "Guest", "--voice-json", path ("guest.json"), path ("voice.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto report = json (scratch.file ("guest.json"));
    const auto profile = json (library.getChildFile ("Guest.json"));
    EXPECT_EQ (numbers (profile["bands"], 46), numbers (report["voice"], 46));
    // The saved seconds are the report's learnedFrames times Engine::hopSize samples, divided by
    // the 48000 Hz rate.
    EXPECT_NEAR ((double) profile["voicedSeconds"], (double) report["learnedFrames"] * lirovan::Engine::hopSize / 48000.0, 1.0e-6);

    // The --voice-json report is copied into the library unchanged, under a new name.
    ASSERT_TRUE (scratch.file ("guest.json").copyFileTo (library.getChildFile ("From JSON.json")));
    result = run ({ "--voice-in", "From JSON", path ("other.wav"), path ("a.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    result = run ({ "--voice-in", "Guest", path ("other.wav"), path ("b.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The copied report and the profile saved from the same render must give identical renders.
    EXPECT_EQ (bytes ("a.wav"), bytes ("b.wav"));
}

TEST_F (VoiceLibraryTool, TheLibraryIsInTheHomeFolderWithoutXdgDataHome)
{
    const auto home = scratch.file ("home");
    ASSERT_TRUE (home.createDirectory().wasOk());
    // An empty XDG_DATA_HOME is treated as unset, so the library falls back under HOME in
    // .local/share.
    const auto result = runTool ({ "--analyze-only", "--save-voice", "Host", path ("voice.wav") },
                                 { "XDG_DATA_HOME=", "HOME=" + home.getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (home.getChildFile (".local/share/dorvale-audio/lirovan/voices/Host.json").existsAsFile());
}

TEST_F (VoiceLibraryTool, WhatCannotBeDoneIsSaidInOneLine)
{
    auto result = run ({ "--analyze-only", "--save-voice", "Host", path ("voice.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The file is cut off in the middle of the bands array, so it is not valid JSON.
    library.getChildFile ("Damaged.json").replaceWithText ("{\"format\": \"lirovan-voice-profile\", \"version\": 1, \"bands\": [");
    library.getChildFile ("notes.txt").replaceWithText ("mine");
    writeAudio (scratch.file ("silence.wav"), 1, 48000, 16, [] (int, int) { return 0.0f; });
    // A snapshot taken before the failing runs, so the test can show a failed save of "Host"
    // leaves the existing profile as it was.
    const auto before = library.getChildFile ("Host.json").loadFileAsString();

    // The listing goes on past what it cannot read, and says what it passed over.
    result = run ({ "--list-voices" });
    // Unreadable entries do not fail the listing; they only add warnings on stderr.
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.out.substr (0, result.out.find ('\t')), "Host");
    EXPECT_NE (result.err.find ("warning: skipped " + library.getChildFile ("Damaged.json").getFullPathName().toStdString()
                                + ": not JSON of a voice profile"),
               std::string::npos)
        << result.err;
    EXPECT_NE (result.err.find ("notes.txt: not a voice profile"), std::string::npos) << result.err;

    struct Case
    {
        std::vector<std::string> args;
        int exit;
        std::string mentions;
    };
    // Each case names the substring stderr must hold. The tab in "bad\tname" fails with exit 2,
    // set apart from the exit 1 of the other three cases.
    const Case cases[] {
        { { "--voice-in", "Nobody" }, 1, "Nobody\", and no voice named \"Nobody\" in the library (" + library.getFullPathName().toStdString() + ")" },
        { { "--voice-in", "Damaged" }, 1, "the voice \"Damaged\" (" + library.getChildFile ("Damaged.json").getFullPathName().toStdString() + "): not JSON" },
        // Nothing heard, nothing to save: the render fails and keeps the voice of that name.
        { { "--save-voice", "Host" }, 1, "no voice was heard, so there is none to save as \"Host\"" },
        { { "--save-voice", "bad\tname" }, 2, "holds a control character" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mentions);
        auto args = c.args;
        // Every case renders silence.wav to bad-out.wav, and the silent input is what leaves no
        // voice to save.
        args.insert (args.end(), { path ("silence.wav"), path ("bad-out.wav") });
        result = run (args);
        EXPECT_EQ (result.exitCode, c.exit) << result.err;
        EXPECT_NE (result.err.find (c.mentions), std::string::npos) << result.err;
        // Each failure is reported on exactly one stderr line.
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // A failed run must not leave a partial output file behind.
        EXPECT_FALSE (scratch.file ("bad-out.wav").exists());
    }
    EXPECT_EQ (library.getChildFile ("Host.json").loadFileAsString(), before);

    // A library that cannot be made fails before any work.
    scratch.file ("blocked").replaceWithText ("a file, not a folder");
    // "blocked" is a file, so no library folder can be made beneath it.
    result = runTool ({ "--save-voice", "Host", path ("voice.wav"), path ("out.wav") }, { "XDG_DATA_HOME=" + path ("blocked") });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_NE (result.err.find ("cannot make the voice library's folder"), std::string::npos) << result.err;
    // out.wav is absent, which shows the run stopped before rendering.
    EXPECT_FALSE (scratch.file ("out.wav").exists());
}
