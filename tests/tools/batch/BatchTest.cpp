// A batch: --out-dir DIR INPUT..., each file rendered by the built tool in a
// process of its own.

#include "Batch.h"
#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace rendertest;

namespace
{
    struct Batch : ::testing::Test
    {
        ScratchFolder scratch;
        std::string path (const char* name) const { return scratch.file (name).getFullPathName().toStdString(); }

        void voice (const char* name, int seconds = 2) const
        {
            scratch.file (name).getParentDirectory().createDirectory();
            writeAudio (scratch.file (name), 1, seconds * 48000, 24, [] (int c, int i) { return voiceLike (c, i); });
        }

        // Every regular file under `folder`, relative to it, sorted (hidden
        // temporaries included).
        juce::StringArray filesUnder (const char* folder) const
        {
            juce::StringArray names;
            const auto root = scratch.file (folder);
            for (const auto& f : root.findChildFiles (juce::File::findFiles, true, "*"))
                names.add (f.getRelativePathFrom (root));
            names.sort (false);
            return names;
        }
    };
}

TEST_F (Batch, RendersFoldersAndFilesAndAFailureStopsNoOther)
{
    voice ("in/a.wav");
    voice ("in/sub/b.flac");
    scratch.file ("in/sub/bad.wav").replaceWithText ("not audio");
    scratch.file ("in/notes.txt").replaceWithText ("not an audio name: left out");
    voice ("loose.aiff");

    // The report may go into the folder the batch makes.
    const auto result = runTool ({ "--out-dir", path ("out"), "--suffix", "-ev", "--jobs", "2", "--report", path ("out/r.jsonl"),
                                   path ("in"), path ("loose.aiff") });
    EXPECT_EQ (result.exitCode, 1) << result.err;
    EXPECT_EQ (filesUnder ("out"), juce::StringArray ({ "a-ev.wav", "loose-ev.aiff", "r.jsonl", "sub/b-ev.flac" }));
    EXPECT_NE (result.err.find ("FAILED " + path ("in/sub/bad.wav")), std::string::npos) << result.err;
    EXPECT_NE (result.err.find ("1 of 4 files failed: bad.wav"), std::string::npos) << result.err;
    EXPECT_NE (result.out.find ("done   " + path ("in/a.wav")), std::string::npos) << result.out;

    // JSON Lines: one object per file in order, the failed one with its error.
    const auto lines = juce::StringArray::fromLines (scratch.file ("out/r.jsonl").loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 4);
    EXPECT_EQ (juce::JSON::parse (lines[0])["input"].toString(), scratch.file ("in/a.wav").getFullPathName());
    EXPECT_TRUE (juce::JSON::parse (lines[0])["inputLoudness"].isObject());
    EXPECT_TRUE (juce::JSON::parse (lines[2])["error"].toString().contains ("holds no WAV")) << lines[2];

    // A file of a batch is rendered exactly as on its own.
    ASSERT_EQ (runTool ({ path ("in/a.wav"), path ("single.wav") }).exitCode, 0);
    EXPECT_TRUE (scratch.file ("single.wav").hasIdenticalContentTo (scratch.file ("out/a-ev.wav")));
}

TEST_F (Batch, OutputsNeverReplaceAnInputNorAnExistingFileUnlessAsked)
{
    voice ("in/a.wav");
    voice ("in/b.wav");
    voice ("other/a.wav");

    using lirovan::render::Options;
    const auto plan = [&] (std::vector<juce::File> inputs, juce::File outDir, juce::String suffix, bool overwrite) {
        Options o;
        o.batchInputs = std::move (inputs);
        o.outDir = outDir;
        o.suffix = suffix;
        o.overwrite = overwrite;
        return lirovan::render::planBatch (o);
    };

    // Into the input's own folder without a suffix: every output is an input.
    for (const auto& item : plan ({ scratch.file ("in") }, scratch.file ("in"), {}, true))
        EXPECT_TRUE (item.problem.contains ("would write over an input")) << item.problem;

    // Two inputs with one output name: the second fails.
    auto items = plan ({ scratch.file ("in/a.wav"), scratch.file ("other/a.wav") }, scratch.file ("out"), {}, false);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_TRUE (items[0].problem.isEmpty());
    EXPECT_TRUE (items[1].problem.contains ("same output")) << items[1].problem;

    // A file named twice, or named and inside a folder given, is one job.
    items = plan ({ scratch.file ("in/a.wav"), scratch.file ("in"), scratch.file ("in/a.wav") }, scratch.file ("out"), {}, false);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].input, scratch.file ("in/a.wav"));
    EXPECT_EQ (items[1].input, scratch.file ("in/b.wav"));
    EXPECT_TRUE (items[0].problem.isEmpty() && items[1].problem.isEmpty()) << items[0].problem << items[1].problem;

    // An existing output only with --overwrite.
    scratch.file ("out").createDirectory();
    scratch.file ("out/a.wav").replaceWithText ("old");
    EXPECT_TRUE (plan ({ scratch.file ("in/a.wav") }, scratch.file ("out"), {}, false)[0].problem.contains ("--overwrite"));
    EXPECT_TRUE (plan ({ scratch.file ("in/a.wav") }, scratch.file ("out"), {}, true)[0].problem.isEmpty());

    // Ogg and MP3 come out as WAV; the suffix goes before the extension.
    scratch.file ("x.mp3").replaceWithText ("");
    EXPECT_EQ (plan ({ scratch.file ("x.mp3") }, scratch.file ("out"), "-ev", false)[0].output, scratch.file ("out/x-ev.wav"));

    const auto result = runTool ({ "--out-dir", path ("out"), path ("in/a.wav") });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (scratch.file ("out/a.wav").loadFileAsString(), "old");
    EXPECT_EQ (runTool ({ "--overwrite", "--out-dir", path ("out"), path ("in/a.wav") }).exitCode, 0);
    EXPECT_NE (scratch.file ("out/a.wav").loadFileAsString(), "old");
}

TEST_F (Batch, AnInterruptionStopsEveryJobAndLeavesNoPartialOutput)
{
    for (auto* name : { "in/a.wav", "in/b.wav", "in/c.wav" })
        voice (name, 20);

    // Block size 1 keeps the jobs busy long enough to be caught.
    const pid_t pid = startTool ({ "--block", "1", "--jobs", "2", "--out-dir", path ("out"), path ("in") });
    ASSERT_GT (pid, 0);

    // Both jobs have their temporary outputs: the renders are under way.
    for (int i = 0; i < 500 && filesUnder ("out").size() < 2; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (filesUnder ("out").size(), 2);
    kill (pid, SIGINT);

    int status = 0;
    waitpid (pid, &status, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 130);
    EXPECT_EQ (filesUnder ("out"), juce::StringArray());
}
