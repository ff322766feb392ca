// The family settings file as a user's disk may really hold it: missing,
// empty, damaged in every way, a folder where the file should be, a disk
// with no room, and two instances (threads, and processes) writing at once.
// Whatever happens, the plug-in reads the defaults (or what JUCE 7.0.5
// makes of the text), opens its window inside its limits, throws nothing,
// and a write keeps every key it could read.

#include "PluginProcessor.h"
#include "ScalingEditor.h"
#include "Help.h"
#include "Settings.h"
#include "ThemeState.h"

#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// What a new instance gets from the settings file: the stored help, meter
// mode and theme, the size its window opens at, and the file as it was
// while the window was open (closing the window stores its scale).
struct Seen
{
    bool help = true, truePeak = false, dark = false;
    int width = 0, height = 0;
    juce::MemoryBlock fileWhileOpen;
};

Seen whatAnInstanceSees()
{
    Seen seen;
    seen.help = family::openSettings (family::familySettingsOptions())->getBoolValue ("help", true);
    seen.truePeak = family::truePeakPreferred();
    seen.dark = family::ThemeState::storedDark();

    LirovanAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    seen.width = editor->getWidth();
    seen.height = editor->getHeight();
    seen.fileWhileOpen = bytesOf (family::settingsFile (family::familySettingsOptions()));
    processor.editorBeingDeleted (editor.get());
    return seen;
}

// Opens and closes a window, which stores its scale: the one write every
// instance makes without the user doing anything.
void openAndCloseAWindow()
{
    LirovanAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    processor.editorBeingDeleted (editor.get());
}

juce::MemoryBlock text (const char* s) { return juce::MemoryBlock (s, std::strlen (s)); }

juce::MemoryBlock randomBytes (int size, juce::int64 seed, const char* start = "")
{
    juce::MemoryBlock block (start, std::strlen (start));
    juce::Random random (seed);
    while ((int) block.getSize() < size)
    {
        const auto byte = (char) random.nextInt (256);
        block.append (&byte, 1);
    }
    return block;
}

// A family file in JUCE 7.0.5's form with these values.
juce::String propertiesFile (std::initializer_list<std::pair<const char*, const char*>> values)
{
    juce::String s ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n");
    for (const auto& [key, value] : values)
        s << "  <VALUE name=\"" << key << "\" val=\"" << value << "\"/>\n";
    return s + "</PROPERTIES>\n";
}

juce::StringArray leftovers (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        if (f.getFileName() != "Plugins.settings")
            names.add (f.getFileName());
    return names;
}

// This test program started again in one of its other roles (see
// SettingsMain.cpp), as another plug-in process would run. JUCE 7.0.5's
// ChildProcess reports a crashed child as a clean exit, so this waits for
// the process itself.
class SelfProcess
{
public:
    explicit SelfProcess (std::vector<std::string> args)
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        args.insert (args.begin(), self);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        if (posix_spawn (&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid = 0;
    }

    bool started() const { return pid != 0; }

    bool running()
    {
        if (pid == 0 || status >= 0)
            return false;
        int state = 0;
        if (waitpid (pid, &state, WNOHANG) == pid)
            record (state);
        return status < 0;
    }

    // The exit status, or 128 + the signal that ended it.
    int wait()
    {
        if (pid != 0 && status < 0)
        {
            int state = 0;
            if (waitpid (pid, &state, 0) == pid)
                record (state);
        }
        return status;
    }

private:
    void record (int state) { status = WIFEXITED (state) ? WEXITSTATUS (state) : 128 + WTERMSIG (state); }

    pid_t pid = 0;
    int status = -1;
};

struct SettingsTorture : ::testing::Test
{
    void store (const juce::MemoryBlock& content)
    {
        ASSERT_TRUE (file().getParentDirectory().createDirectory());
        ASSERT_TRUE (file().replaceWithData (content.getData(), content.getSize()));
    }

    juce::File file() const { return folder.familyFile(); }

    ScopedSettingsFolder folder;
};
} // namespace

TEST_F (SettingsTorture, DamagedFilesReadAsNoChoiceAndTheNextWriteReplacesThem)
{
    const auto valid = propertiesFile ({ { "help", "0" }, { "truePeak", "1" }, { "darkMode", "1" } });
    juce::String deep ("<PROPERTIES>");
    for (int i = 0; i < 2000; ++i)
        deep << "<VALUE name=\"help\">";

    struct Case
    {
        const char* name;
        juce::MemoryBlock content;
    };
    const Case cases[] {
        { "empty", {} },
        { "blank lines", text ("\n\n   \t\n") },
        { "cut off in the middle", juce::MemoryBlock (valid.toRawUTF8(), (size_t) valid.getNumBytesAsUTF8() / 2) },
        { "another root element", text ("<?xml version=\"1.0\"?><SETTINGS><VALUE name=\"help\" val=\"0\"/></SETTINGS>") },
        { "not XML", text ("help=0\ntruePeak=1\ndarkMode=1\n") },
        { "unclosed attribute", text ("<PROPERTIES><VALUE name=\"help val=\"0\"/></PROPERTIES>") },
        { "deeply nested", juce::MemoryBlock (deep.toRawUTF8(), (size_t) deep.getNumBytesAsUTF8()) },
        { "zero bytes", juce::MemoryBlock (4096, true) },
        { "random bytes", randomBytes (4096, 1) },
        { "binary form's mark, then junk", randomBytes (4096, 2, "PROP") },
        { "compressed form's mark, then junk", randomBytes (4096, 3, "CPRP") },
        { "a megabyte of junk", randomBytes (1 << 20, 4, "<?xml version=\"1.0\"?><PROPERTIES>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store (c.content);

        Seen seen;
        EXPECT_NO_THROW (seen = whatAnInstanceSees());
        // Reading changed nothing on disk.
        EXPECT_EQ (seen.fileWhileOpen, c.content);

        // Whatever a loader made of it, the window opens inside its limits;
        // the values that matter are the defaults unless JUCE 7.0.5 read
        // a choice out of the bytes.
        EXPECT_GE (seen.width, 481);
        EXPECT_LE (seen.width, 1720);
        EXPECT_NEAR ((double) seen.height, seen.width * 478.0 / 688.0, 1.0);

        // Closing the window wrote the file afresh: valid, with the scale.
        const auto after = family::openSettings (family::familySettingsOptions());
        EXPECT_TRUE (after->isValidFile());
        EXPECT_TRUE (after->containsKey ("scale"));
        EXPECT_EQ (leftovers (file().getParentDirectory()), juce::StringArray());
    }
}

TEST_F (SettingsTorture, DeeplyNestedFileDoesNotCrashAnInstance)
{
    // Damaged XML need not be flat: elements opened and never closed, a few
    // hundred kilobytes of them. JUCE 7.0.5's XML reader descends once
    // per level on the reading thread's stack; the family file never holds
    // more than two levels, so such a file is damage like any other.
    for (const int depth : { 2000, 200000 })
    {
        SCOPED_TRACE (std::to_string (depth) + " levels");
        juce::String deep ("<?xml version=\"1.0\"?><PROPERTIES>");
        for (int i = 0; i < depth; ++i)
            deep << "<a>";
        store (juce::MemoryBlock (deep.toRawUTF8(), (size_t) deep.getNumBytesAsUTF8()));

        SelfProcess instance ({ "--read-as-an-instance" });
        ASSERT_TRUE (instance.started());
        EXPECT_EQ (instance.wait(), 0) << "the instance crashed reading the settings file";
    }
}

TEST_F (SettingsTorture, UnparsableFilesGiveEveryDefault)
{
    for (const char* content : { "", "<PROPERTIES", "<?xml version=\"1.0\"?><SETTINGS/>", "help=0" })
    {
        SCOPED_TRACE (content);
        store (text (content));
        const auto seen = whatAnInstanceSees();
        EXPECT_TRUE (seen.help);
        EXPECT_FALSE (seen.truePeak);
        EXPECT_FALSE (seen.dark);
        EXPECT_EQ (seen.width, 688);
        EXPECT_EQ (seen.height, 478);
    }
}

TEST_F (SettingsTorture, AbsurdScalesOpenTheWindowInsideItsLimits)
{
    struct Case
    {
        const char* stored;
        int width, height;
    };
    const Case cases[] {
        { "NaN", 482, 335 },   { "nan", 482, 335 },    { "inf", 1720, 1195 }, { "1e999", 1720, 1195 },
        { "-1e999", 482, 335 }, { "-inf", 482, 335 }, { "", 482, 335 },      { "0x10", 482, 335 },
        { "2 ", 1376, 956 },    { "1.5e0", 1032, 717 }, { "-0", 482, 335 },  { "1e-320", 482, 335 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("scale \"") + c.stored + "\"");
        store (text (propertiesFile ({ { "scale", c.stored } }).toRawUTF8()));
        const auto seen = whatAnInstanceSees();
        EXPECT_EQ (seen.width, c.width);
        EXPECT_EQ (seen.height, c.height);
    }
}

TEST_F (SettingsTorture, PartlyReadableFileKeepsWhatCouldBeRead)
{
    // Valid XML around entries the loader skips (no name, unknown tags):
    // the readable keys stay, and a write adds to them.
    store (text ("<?xml version=\"1.0\"?><PROPERTIES>"
                 "<VALUE name=\"help\" val=\"0\"/><VALUE val=\"1\"/><JUNK name=\"truePeak\" val=\"1\"/>"
                 "<VALUE name=\"scale\" val=\"1.5\"/></PROPERTIES>"));

    const auto seen = whatAnInstanceSees();
    EXPECT_FALSE (seen.help);
    EXPECT_FALSE (seen.truePeak);
    EXPECT_EQ (seen.width, 1032);

    family::writeSetting (family::familySettingsOptions(), "truePeak", true);
    const auto after = family::openSettings (family::familySettingsOptions());
    EXPECT_FALSE (after->getBoolValue ("help", true));
    EXPECT_TRUE (after->getBoolValue ("truePeak", false));
    EXPECT_DOUBLE_EQ (after->getDoubleValue ("scale", 1.0), 1.5);
}

TEST_F (SettingsTorture, FolderWhereTheFileShouldBe)
{
    ASSERT_TRUE (file().createDirectory());
    ASSERT_TRUE (file().getChildFile ("keep.txt").replaceWithText ("not ours"));

    const auto seen = whatAnInstanceSees();
    EXPECT_TRUE (seen.help);
    EXPECT_FALSE (seen.truePeak);
    EXPECT_FALSE (seen.dark);
    EXPECT_EQ (seen.width, 688);

    // Every writer gives up quietly and leaves the folder as it was.
    EXPECT_NO_THROW (family::writeSetting (family::familySettingsOptions(), "truePeak", true));
    EXPECT_NO_THROW (family::writeSetting (family::familySettingsOptions(), "darkMode", true));
    EXPECT_NO_THROW (family::toggleHelp());
    EXPECT_NO_THROW (openAndCloseAWindow());
    EXPECT_TRUE (file().isDirectory());
    EXPECT_EQ (file().getChildFile ("keep.txt").loadFileAsString(), "not ours");
    EXPECT_FALSE (family::truePeakPreferred());
    EXPECT_TRUE (family::helpOn()); // the switch did not turn: nothing was stored
}

TEST_F (SettingsTorture, NoRoomToWriteLeavesTheFileAsItWas)
{
    // Root may write anywhere permissions are concerned, so the write is
    // made by a second process that may not write a single byte to any file.
    const auto content = text (propertiesFile ({ { "help", "0" }, { "scale", "1.5" } }).toRawUTF8());
    store (content);

    SelfProcess writer ({ "--write-without-space", "truePeak", "1" });
    ASSERT_TRUE (writer.started());
    EXPECT_EQ (writer.wait(), 0);

    EXPECT_EQ (bytesOf (file()), content) << "a failed save damaged the file";
    EXPECT_EQ (leftovers (file().getParentDirectory()), juce::StringArray());
    const auto seen = whatAnInstanceSees();
    EXPECT_FALSE (seen.help);
    EXPECT_FALSE (seen.truePeak);
    EXPECT_EQ (seen.width, 1032);
}

TEST_F (SettingsTorture, InstancesTakingTurnsKeepEachOthersKeys)
{
    // Two instances on two threads, each writing its own key only after the
    // other's save: every write keeps the other's latest value.
    std::atomic<int> turn { 0 };
    std::atomic<bool> lost { false };
    constexpr int rounds = 200;

    const auto instance = [&] (int me, const char* mine, const char* theirs)
    {
        for (int i = 0; i < rounds; ++i)
        {
            while (turn.load() % 2 != me)
                std::this_thread::yield();
            family::writeSetting (family::familySettingsOptions(), mine, i);
            const auto file = family::openSettings (family::familySettingsOptions());
            if (file->getIntValue (mine, -1) != i || (turn.load() > 0 && file->getIntValue (theirs, -1) != (me == 0 ? i - 1 : i)))
                lost = true;
            ++turn;
        }
    };

    std::thread a (instance, 0, "help", "truePeak");
    std::thread b (instance, 1, "truePeak", "help");
    a.join();
    b.join();
    EXPECT_FALSE (lost.load());
    EXPECT_EQ (turn.load(), 2 * rounds);
}

TEST_F (SettingsTorture, InstancesWritingAtOnceNeverLeaveADamagedFile)
{
    // Two writers (threads here, as two instances whose windows close at the
    // same moment) and two readers (as instances being prepared) at once.
    // The last writer wins and may drop a key the other wrote meanwhile; but
    // no reader ever finds a damaged or half-written file.
    family::writeSetting (family::familySettingsOptions(), "darkMode", true);

    // A fixed number of writes each, read all the while: the readers go on
    // until both writers are done and each reader has read often enough to
    // have met writes under way (counted, not timed).
    constexpr int writesEach = 150, readsEach = 100;
    std::atomic<int> writersDone { 0 }, reads { 0 }, badReads { 0 }, writes { 0 };

    const auto writer = [&] (const char* key) {
        for (int i = 0; i < writesEach; ++i, ++writes)
            family::writeSetting (family::familySettingsOptions(), key, i);
        ++writersDone;
    };
    const auto reader = [&] {
        for (int mine = 0; writersDone.load() < 2 || mine < readsEach; ++mine, ++reads)
        {
            const auto file = family::openSettings (family::familySettingsOptions());
            if (! file->isValidFile() || ! file->getBoolValue ("darkMode", false))
                ++badReads;
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back (writer, "help");
    threads.emplace_back (writer, "truePeak");
    threads.emplace_back (reader);
    threads.emplace_back (reader);
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (writes.load(), 2 * writesEach);
    EXPECT_GE (reads.load(), 2 * readsEach);
    EXPECT_EQ (badReads.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ (leftovers (file().getParentDirectory()), juce::StringArray());

    // Once they are done, one write each: both keys are there.
    family::writeSetting (family::familySettingsOptions(), "help", -1);
    family::writeSetting (family::familySettingsOptions(), "truePeak", -2);
    const auto file = family::openSettings (family::familySettingsOptions());
    EXPECT_EQ (file->getIntValue ("help"), -1);
    EXPECT_EQ (file->getIntValue ("truePeak"), -2);
    EXPECT_TRUE (file->getBoolValue ("darkMode", false));
}

TEST_F (SettingsTorture, TwoProcessesWritingAtOnceNeverLeaveADamagedFile)
{
    family::writeSetting (family::familySettingsOptions(), "darkMode", true);

    SelfProcess first ({ "--write-loop", "help", "300" });
    SelfProcess second ({ "--write-loop", "truePeak", "300" });
    ASSERT_TRUE (first.started() && second.started());

    int reads = 0, badReads = 0;
    while (first.running() || second.running())
    {
        const auto file = family::openSettings (family::familySettingsOptions());
        if (! file->isValidFile() || ! file->getBoolValue ("darkMode", false))
            ++badReads;
        ++reads;
    }
    EXPECT_EQ (first.wait(), 0);
    EXPECT_EQ (second.wait(), 0);
    EXPECT_GT (reads, 10);
    EXPECT_EQ (badReads, 0) << "of " << reads << " reads";
    EXPECT_EQ (leftovers (file().getParentDirectory()), juce::StringArray());

    // Whoever saved last, its own final value is there.
    const auto file = family::openSettings (family::familySettingsOptions());
    EXPECT_TRUE (file->getIntValue ("help", -1) == 299 || file->getIntValue ("truePeak", -1) == 299);
}
