// Every bad input: one line on stderr, a non-zero exit, and no output left
// behind (not even a temporary file).

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace rendertest;

namespace
{
    // Fixture: each test gets its own scratch folder, filled in SetUp with one usable input and
    // the bad inputs the cases point the tool at.
    struct BadInput : ::testing::Test
    {
        // Holds every file a case reads or could write; its listing is what "leaves nothing
        // behind" is checked against.
        ScratchFolder scratch;

        // Full path of a name in the scratch folder, in the form the tool gets it on its command
        // line.
        std::string path (const char* name) const { return scratch.file (name).getFullPathName().toStdString(); }

        void SetUp() override
        {
            // A usable stereo 24-bit input of 6000 samples; the automation range and end cases are
            // measured against this length.
            writeAudio (scratch.file ("in.wav"), 2, 6000, 24, [] (int c, int i) { return voiceLike (c, i); });
            // Three channels of a constant, so the file itself reads fine and only its channel
            // count can be refused.
            writeAudio (scratch.file ("three.wav"), 3, 100, 16, [] (int, int) { return 0.1f; });
            scratch.file ("text.wav").replaceWithText ("this is no audio");
            scratch.file ("garbage.json").replaceWithText ("[[0, \"amount\", 1]] and more");
            scratch.file ("unknown.json").replaceWithText ("[[0, \"loudness\", 1]]");
            scratch.file ("range.json").replaceWithText ("[[10, \"highpass\", 500]]");
            // The case using this file expects "past the end", so an event at exactly that sum is
            // already refused.
            scratch.file ("late.json").replaceWithText ("[[10096, \"listen\", 1]]"); // 6000 + 4096 is the end
            scratch.file ("state.bin").replaceWithText ("VC2! not really");
            // An empty directory with a bundle's suffix, so "cannot load" is tested apart from a
            // missing path and from a plain file.
            scratch.file ("empty.vst3").createDirectory();
            // A pipe nobody writes to: opening it would wait for ever.
            mkfifo (path ("pipe.wav").c_str(), 0600);
            // Both FIFOs exist before any case, so only a regular-file check made before opening
            // lets the cases end instead of hanging.
            mkfifo (path ("pipe.json").c_str(), 0600);
        }
    };
}

// All cases share one folder, so anything one case leaves behind also fails the listing check of
// that case.
TEST_F (BadInput, EachGivesOneLineAndLeavesNothing)
{
    // mentions is a substring that must appear somewhere in the error line, not the whole message.
    struct Case { std::vector<std::string> args; const char* mentions; };
    const auto in = path ("in.wav");
    const auto out = path ("out.wav");

    // Each row pairs an argument list with text its single error line must contain.
    const std::vector<Case> cases {
        { { path ("missing.wav"), out }, "no such input file" },
        { { path ("text.wav"), out }, "cannot read" },
        { { path ("three.wav"), out }, "3 channels" },
        { { "--set", "loudness=3", in, out }, "unknown parameter ID \"loudness\"" },
        { { "--set", "highpass=10", in, out }, "out of range (20 to 400 Hz)" },
        { { "--set", "amount=101", in, out }, "out of range" },
        { { "--set", "listen=0.5", in, out }, "switch value" },
        { { "--set", "amount=lots", in, out }, "not a number" },
        { { "--automation", path ("garbage.json"), in, out }, "bad automation" },
        { { "--automation", path ("unknown.json"), in, out }, "unknown parameter ID" },
        { { "--automation", path ("range.json"), in, out }, "out of range" },
        { { "--automation", path ("late.json"), in, out }, "past the end" },
        { { "--automation", path ("missing.json"), in, out }, "no such automation file" },
        { { "--plugin", path ("missing.vst3"), in, out }, "no VST3 bundle" },
        { { "--plugin", path ("empty.vst3"), in, out }, "cannot load" },
        { { "--plugin", path ("in.wav"), in, out }, "not a VST3 bundle" },
        { { "--state-in", path ("state.bin"), in, out }, "not a saved state" },
        { { "--state-in", path ("nostate.bin"), in, out }, "no such state file" },
        { { "--frobnicate", in, out }, "unknown option" },
        { { "--block", "0", in, out }, "--block" },
        { { in }, "INPUT and an OUTPUT" },
        { { "--format", "float32", in, path ("out.flac") }, "FLAC cannot hold float32" },
        { { in, path ("out.mp3") }, "output format" },
        { { in, path ("nowhere/out.wav") }, "folder does not exist" },
        { { in, in }, "overwrite the input" },
        { { "--state-out", out, in, out }, "two outputs" },
        { { path ("pipe.wav"), out }, "not a regular file" },
        { { "--voice-in", path ("pipe.json"), in, out }, "not a regular file" },
        { { "--automation", path ("pipe.json"), in, out }, "not a regular file" },
    };

    // Taken after SetUp, so the fixture's own files and FIFOs are part of the expected listing.
    const auto before = scratch.listing();

    for (const auto& c : cases)
    {
        const auto result = runTool (c.args);
        std::string shown;
        // Strips each argument to what follows its last slash, for the failure messages; with no
        // slash, find_last_of gives npos, npos + 1 wraps to 0, and the argument is kept whole.
        for (const auto& a : c.args)
            shown += a.substr (a.find_last_of ('/') + 1) + " ";

        EXPECT_NE (result.exitCode, 0) << shown;
        // rfind starting at position 0 can only match there, so this checks that the message
        // begins with the tool's prefix.
        EXPECT_EQ (result.err.rfind ("lirovan-render: ", 0), 0u) << shown << "-> " << result.err;
        // Exactly one newline in stderr: the error is a single line.
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << shown << "-> " << result.err;
        EXPECT_NE (result.err.find (c.mentions), std::string::npos) << shown << "-> " << result.err;
        EXPECT_TRUE (result.out.empty()) << shown;
        // Checked after every case, so a leftover output or temporary file is pinned to the case
        // that made it.
        EXPECT_EQ (scratch.listing(), before) << shown << "left something behind";
    }
}

// Outputs that already exist must keep their old contents when the render is refused.
TEST_F (BadInput, AFailedRenderLeavesAnExistingOutputAlone)
{
    scratch.file ("out.wav").replaceWithText ("precious");
    scratch.file ("state.out").replaceWithText ("also precious");

    // The automation that the first test sees refused as past the end, together with --state-out,
    // so two existing outputs are at stake at once.
    const auto result = runTool ({ "--state-out", path ("state.out"), "--automation", path ("late.json"),
                                   path ("in.wav"), path ("out.wav") });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (scratch.file ("out.wav").loadFileAsString(), "precious");
    EXPECT_EQ (scratch.file ("state.out").loadFileAsString(), "also precious");
}
