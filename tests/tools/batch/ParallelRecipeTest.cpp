// The README's recipe for many machines: its GNU parallel command, run here
// with this machine as the only host, against what a batch with --jobs makes.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace rendertest;

namespace
{
    // The README's command: the block that starts with "find /archive".
    std::string readmeParallelCommand()
    {
        // The README path comes from LIROVAN_README; the command runs from the first "find
        // /archive ... | parallel" to the next code fence, so every continued line of the block is
        // included, and an empty result fails the test with a message.
        const auto readme = juce::File (LIROVAN_README).loadFileAsString();
        const auto start = readme.indexOf ("find /archive -name '*.flac' | parallel");
        if (start < 0)
            return {};
        return readme.substring (start, readme.indexOf (start, "```")).trim().toStdString();
    }

    // The search resumes after the inserted text, so a replacement that contains `from` is never
    // matched again: swapping "/delivered/" for ".../scratch/delivered/" would loop forever if the
    // search restarted at `at`.
    void replaceAll (std::string& text, const std::string& from, const std::string& to)
    {
        for (size_t at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
            text.replace (at, from.size(), to);
    }

    // Wraps the text in single quotes for a POSIX shell, turning each embedded quote into '\''
    // (close, escaped quote, reopen): it's becomes 'it'\''s'.
    std::string quotedForShell (const std::string& s)
    {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
        return q + "'";
    }

    // A snapshot of one file, so the second run can be shown to leave it alone: a new inode means
    // the file was replaced, and a new modification time means it was written again.
    struct Written
    {
        juce::MemoryBlock bytes;
        ino_t inode = 0;
        timespec modified {};
    };

    // If stat fails, as for a missing file, the inode and time stay zero.
    Written written (const juce::File& f)
    {
        Written w;
        f.loadFileAsData (w.bytes);
        struct stat s
        {};
        if (stat (f.getFullPathName().toRawUTF8(), &s) == 0)
        {
            w.inode = s.st_ino;
            w.modified = s.st_mtim;
        }
        return w;
    }
}

TEST (ParallelRecipe, TheReadmeCommandRendersWhatABatchDoesAndAgainDoesNothing)
{
    auto command = readmeParallelCommand();
    ASSERT_FALSE (command.empty()) << "no GNU parallel command in " << LIROVAN_README;

    ScratchFolder scratch;
    const auto archive = scratch.file ("archive"), delivered = scratch.file ("delivered");
    // The files sit in nested folders and differ by index in channels, length and level: n = 3
    // gives 2 channels, 5 * 24000 frames and a gain of 0.5.
    const juce::StringArray names { "ep01/intro.flac", "ep01/talk.flac", "ep02/talk.flac", "ep02/extra/outro.flac" };
    for (int n = 0; n < names.size(); ++n)
    {
        archive.getChildFile (names[n]).getParentDirectory().createDirectory();
        writeAudio (archive.getChildFile (names[n]), 1 + n % 2, (2 + n) * 24000, 16,
                    [n] (int c, int i) { return (0.2f + 0.1f * (float) n) * voiceLike (c, i); });
    }

    // This machine as the only host, the archive and the delivery in the
    // scratch folder, the tool from this build.
    scratch.file ("hosts.txt").replaceWithText (":\n");
    // Each path the README names is swapped for this build's tool or a scratch folder.
    replaceAll (command, "/opt/lirovan/build/lirovan-render", toolPath());
    replaceAll (command, "/delivered/", delivered.getFullPathName().toStdString() + "/");
    replaceAll (command, "find /archive", "find " + archive.getFullPathName().toStdString());
    // Backslash-newline continuations are joined into one line for the shell.
    replaceAll (command, "\\\n", " ");
    // The command runs from the scratch folder with HOME pointing there, and all of its output
    // goes to parallel.out, which is shown when it fails.
    const auto run = "cd " + quotedForShell (scratch.path().getFullPathName().toStdString()) + " && HOME=. " + command
        + " > parallel.out 2>&1";
    ASSERT_EQ (std::system (run.c_str()), 0) << command << "\n"
                                             << scratch.file ("parallel.out").loadFileAsString();

    // The batch's renders, byte for byte.
    const auto batch = runTool ({ "--quiet", "--learn-first", "--loudness", "-16", "--jobs", "3", "--suffix", "-evened",
                                  "--out-dir", scratch.file ("batch").getFullPathName().toStdString(),
                                  archive.getFullPathName().toStdString() });
    ASSERT_EQ (batch.exitCode, 0) << batch.err;

    // parallel names outputs after the whole input path below the delivery.
    const auto deliveredArchive = delivered.getChildFile (archive.getFullPathName().substring (1));
    // Holds two snapshots per name, the rendered flac and then its json, in the order the second
    // loop reads them back through i.
    std::vector<Written> first;
    for (const auto& name : names)
    {
        // The stem keeps its folders ("ep02/extra/outro.flac" gives "ep02/extra/outro"), so
        // outputs are looked up in the same layout under both the delivery and the batch folder.
        const auto stem = name.upToLastOccurrenceOf (".", false, false);
        const auto ours = deliveredArchive.getChildFile (stem + "-evened.flac");
        ASSERT_TRUE (ours.existsAsFile()) << ours.getFullPathName();
        EXPECT_TRUE (deliveredArchive.getChildFile (stem + ".json").existsAsFile()) << name;
        juce::MemoryBlock fromBatch;
        ASSERT_TRUE (scratch.file ("batch").getChildFile (stem + "-evened.flac").loadFileAsData (fromBatch)) << name;
        first.push_back (written (ours));
        EXPECT_TRUE (first.back().bytes == fromBatch) << name;
        first.push_back (written (deliveredArchive.getChildFile (stem + ".json")));
    }

    // The same command again leaves every file as it was.
    ASSERT_EQ (std::system (run.c_str()), 0) << scratch.file ("parallel.out").loadFileAsString();
    size_t i = 0;
    for (const auto& name : names)
    {
        const auto stem = name.upToLastOccurrenceOf (".", false, false);
        for (const auto& file : { deliveredArchive.getChildFile (stem + "-evened.flac"), deliveredArchive.getChildFile (stem + ".json") })
        {
            const auto now = written (file);
            const auto& before = first[i++];
            EXPECT_TRUE (now.bytes == before.bytes) << file.getFullPathName();
            // The same inode, together with the nanosecond modification time below, shows the file
            // was neither replaced nor rewritten with equal bytes.
            EXPECT_EQ (now.inode, before.inode) << file.getFullPathName();
            EXPECT_EQ (now.modified.tv_sec, before.modified.tv_sec) << file.getFullPathName();
            EXPECT_EQ (now.modified.tv_nsec, before.modified.tv_nsec) << file.getFullPathName();
        }
    }
}
