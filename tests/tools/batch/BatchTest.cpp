// A batch: --out-dir DIR INPUT..., each file rendered by the built tool in a
// process of its own.

#include "Batch.h"
#include "Interruption.h"
#include "RenderToolSupport.h"
#include "StopRequests.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace rendertest;

namespace
{
    // Files made in a folder, as the system reports them: a test waits for
    // a job's output to appear without watching the clock.
    class FolderWatch
    {
    public:
        explicit FolderWatch (const juce::File& folder)
            : fd (inotify_init1 (IN_CLOEXEC))
        {
            inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_CREATE);
        }
        ~FolderWatch() { close (fd); }

        // Whether a file whose name starts with `prefix` appears (or did,
        // since the watch began); false when the folder stays quiet for
        // a minute, which only a broken tool does.
        bool waitForFile (const std::string& prefix)
        {
            for (;;)
            {
                for (const auto& name : seen)
                    if (name.rfind (prefix, 0) == 0)
                        return true;
                pollfd p { fd, POLLIN, 0 };
                if (poll (&p, 1, 60000) <= 0)
                    return false;
                alignas (inotify_event) char buffer[4096];
                const auto n = read (fd, buffer, sizeof (buffer));
                for (ssize_t at = 0; at < n;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                    if (event->len > 0)
                        seen.push_back (event->name);
                    at += (ssize_t) (sizeof (inotify_event) + event->len);
                }
            }
        }

    private:
        int fd;
        std::vector<std::string> seen;
    };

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

        // A batch report's lines by their "input"; a line for the same input
        // twice fails the test.
        std::map<std::string, juce::var> reportByInput (const char* name) const
        {
            std::map<std::string, juce::var> lines;
            for (const auto& line : juce::StringArray::fromLines (scratch.file (name).loadFileAsString().trimEnd()))
            {
                const auto parsed = juce::JSON::parse (line);
                EXPECT_TRUE (lines.emplace (parsed["input"].toString().toStdString(), parsed).second) << line;
            }
            return lines;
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
    EXPECT_NE (result.err.find ("1 of 4 files failed: sub/bad.wav\n"), std::string::npos) << result.err;
    EXPECT_NE (result.out.find ("done   " + path ("in/a.wav")), std::string::npos) << result.out;

    // JSON Lines: one object per file as it finishes, the failed one with its error.
    const auto report = reportByInput ("out/r.jsonl");
    ASSERT_EQ (report.size(), 4u);
    EXPECT_TRUE (report.at (path ("in/a.wav"))["inputLoudness"].isObject());
    EXPECT_TRUE (report.at (path ("in/sub/bad.wav"))["error"].toString().contains ("holds no WAV"));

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

    // A mistake on the command line that only the plug-in finds fails
    // every job alike: the batch exits as a single render would.
    EXPECT_EQ (runTool ({ "--set", "amount=500", "--out-dir", path ("out2"), path ("in/a.wav") }).exitCode, 2);
}

TEST_F (Batch, FilesAreComparedByWhatTheyAreOnDiskNotByName)
{
    voice ("in/a.wav");
    voice ("in/sub/c.wav");
    ASSERT_EQ (symlink (path ("in").c_str(), path ("alias").c_str()), 0);
    ASSERT_EQ (symlink (path ("in/a.wav").c_str(), path ("in/z-link.wav").c_str()), 0);

    const auto plan = [&] (std::vector<juce::File> inputs, const char* outDir, bool overwrite) {
        lirovan::render::Options o;
        o.batchInputs = std::move (inputs);
        o.outDir = scratch.file (outDir);
        o.overwrite = overwrite;
        return lirovan::render::planBatch (o);
    };

    // Named, inside a sub-folder of a folder given, through a link to the
    // folder and through a link to the file: each file once, as first met.
    auto items = plan ({ scratch.file ("in/sub/c.wav"), scratch.file ("in"), scratch.file ("alias") }, "out", false);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].input, scratch.file ("in/sub/c.wav"));
    EXPECT_EQ (items[0].shownName, "c.wav");
    EXPECT_EQ (items[1].input, scratch.file ("in/a.wav"));

    // Into a link to the input folder, or onto a hard link of an input:
    // outputs that are inputs, whatever their names.
    for (const auto& item : plan ({ scratch.file ("in") }, "alias", true))
        EXPECT_TRUE (item.problem.contains ("would write over an input")) << item.input.getFullPathName();
    scratch.file ("hard").createDirectory();
    ASSERT_EQ (link (path ("in/a.wav").c_str(), path ("hard/a.wav").c_str()), 0);
    EXPECT_TRUE (plan ({ scratch.file ("in/a.wav") }, "hard", true)[0].problem.contains ("would write over an input"));

    const auto before = scratch.file ("in/a.wav").loadFileAsString();
    const auto result = runTool ({ "--overwrite", "--out-dir", path ("alias"), path ("in") });
    EXPECT_EQ (result.exitCode, 1) << result.err;
    EXPECT_EQ (scratch.file ("in/a.wav").loadFileAsString(), before);
}

TEST_F (Batch, AnInterruptionStopsEveryJobAndLeavesNoPartialOutput)
{
    for (auto* name : { "in/a.wav", "in/b.wav", "in/c.wav" })
        voice (name);

    // Every job stops itself once its outputs are open, so the batch is
    // caught with two renders under way and none finished.
    scratch.file ("out").createDirectory();
    FolderWatch watch (scratch.file ("out"));
    const pid_t pid = startTool ({ "--jobs", "2", "--out-dir", path ("out"), path ("in") }, { "LIROVAN_RENDER_PAUSE_AT=rendering" });
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (watch.waitForFile (".a_temp"));
    ASSERT_TRUE (watch.waitForFile (".b_temp"));
    kill (pid, SIGINT);

    int status = 0;
    waitpid (pid, &status, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 130);
    EXPECT_EQ (filesUnder ("out"), juce::StringArray());
}

TEST_F (Batch, AnInterruptedSeasonKeepsItsReportAndResumesWhereItStopped)
{
    for (auto* name : { "in/e1.wav", "in/e2.wav", "in/e3.wav" })
        voice (name, 1);

    // Stopped while the second episode renders: the first is done and in
    // the report.
    scratch.file ("out").createDirectory();
    FolderWatch watch (scratch.file ("out"));
    const std::vector<std::string> season { "--jobs", "1", "--report", path ("out/r.jsonl"), "--out-dir", path ("out"), path ("in") };
    const pid_t pid = startTool (season, { "LIROVAN_RENDER_PAUSE_AT=rendering:e2.wav" });
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (watch.waitForFile (".e2_temp"));
    kill (pid, SIGINT);
    int status = 0;
    waitpid (pid, &status, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 130);
    EXPECT_EQ (filesUnder ("out"), juce::StringArray ({ "e1.wav", "r.jsonl" }));
    auto report = reportByInput ("out/r.jsonl");
    ASSERT_EQ (report.size(), 1u);
    EXPECT_TRUE (report[path ("in/e1.wav")]["inputLoudness"].isObject());

    // The report is an output like the others: not replaced unasked.
    const auto firstReport = scratch.file ("out/r.jsonl").loadFileAsString();
    const auto again = runTool (season);
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_NE (again.err.find ("r.jsonl\" exists"), std::string::npos) << again.err;
    EXPECT_EQ (scratch.file ("out/r.jsonl").loadFileAsString(), firstReport);

    // Resumed: the episode done is left as it is, the report carries on.
    ASSERT_TRUE (scratch.file ("out/e1.wav").copyFileTo (scratch.file ("e1-before.wav")));
    auto resumed = season;
    resumed.insert (resumed.begin(), "--skip-existing");
    auto result = runTool (resumed);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.out.find ("skipped " + path ("in/e1.wav")), std::string::npos) << result.out;
    EXPECT_TRUE (scratch.file ("out/e1.wav").hasIdenticalContentTo (scratch.file ("e1-before.wav")));
    EXPECT_EQ (filesUnder ("out"), juce::StringArray ({ "e1.wav", "e2.wav", "e3.wav", "r.jsonl" }));
    report = reportByInput ("out/r.jsonl");
    EXPECT_EQ (report.size(), 3u);
    EXPECT_TRUE (report[path ("in/e3.wav")]["outputLoudness"].isObject());

    // Run once more, it does nothing.
    const auto finalReport = scratch.file ("out/r.jsonl").loadFileAsString();
    result = runTool (resumed);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.out.find ("0 files done, 3 skipped"), std::string::npos) << result.out;
    EXPECT_EQ (scratch.file ("out/r.jsonl").loadFileAsString(), finalReport);
}

TEST_F (Batch, ARenderStartedAgainByABatchRunnerLeavesWhatItMade)
{
    // One render per file, as GNU parallel or a job array runs them.
    voice ("a.wav", 1);
    const std::vector<std::string> job { "--skip-existing", "--report", path ("a.json"), path ("a.wav"), path ("a-out.wav") };
    auto result = runTool (job);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (readAudio (scratch.file ("a-out.wav")).samples.getNumSamples(), 48000);

    scratch.file ("a-out.wav").replaceWithText ("made earlier");
    scratch.file ("a.json").replaceWithText ("reported earlier");
    result = runTool (job);
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.out.find ("skipped " + path ("a-out.wav")), std::string::npos) << result.out;
    EXPECT_EQ (scratch.file ("a-out.wav").loadFileAsString(), "made earlier");
    EXPECT_EQ (scratch.file ("a.json").loadFileAsString(), "reported earlier");
}

TEST_F (Batch, AJobThatWillNotStopIsKilledAndLeavesNothing)
{
    // A stand-in for the tool that leaves a temporary file beside its
    // output, says it has started, and ignores every polite signal.
    voice ("in/a.wav", 1);
    ASSERT_EQ (mkfifo (path ("started").c_str(), 0600), 0);
    const auto program = scratch.file ("deaf.sh");
    program.replaceWithText ("#!/bin/sh\n"
                             "trap '' TERM INT HUP\n"
                             "for output; do :; done\n"
                             ": > \"$(dirname \"$output\")/.$(basename \"$output\" .wav)_temp0123.wav\"\n"
                             "echo started > '"
                                 + juce::String (path ("started")) + "'\n"
                                                                     "exec sleep 600\n",
                             false, false, "\n");
    ASSERT_EQ (chmod (program.getFullPathName().toRawUTF8(), 0700), 0);

    lirovan::render::Options options;
    options.outDir = scratch.file ("out");
    options.batchInputs = { scratch.file ("in") };
    options.jobs = 1;
    options.quiet = true;

    // Ended after the grace period, or at once by a second stop when the
    // grace would outlast the test.
    struct Case
    {
        double grace;
        int stops;
    };
    for (const auto c : { Case { 0.2, 1 }, Case { 3600.0, 2 } })
    {
        std::thread stopper ([&] {
            std::ifstream (path ("started")).get(); // blocks until the job writes
            lirovan::render::stopRequests.store (c.stops);
            lirovan::render::renderInterrupted.store (true);
        });
        int status = -1;
        try
        {
            status = lirovan::render::runBatch (options, program, c.grace);
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << e.what();
            std::ofstream (path ("started")) << "\n"; // let the stopper go
        }
        stopper.join();
        EXPECT_EQ (status, 130) << c.stops;
        lirovan::render::renderInterrupted.store (false);
        lirovan::render::stopRequests.store (0);
        EXPECT_EQ (filesUnder ("out"), juce::StringArray()) << c.stops;
    }
}
