// Every bad input: one line on stderr, a non-zero exit, and no output left
// behind (not even a temporary file).

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace rendertest;

namespace
{
    struct BadInput : ::testing::Test
    {
        ScratchFolder scratch;

        std::string path (const char* name) const { return scratch.file (name).getFullPathName().toStdString(); }

        void SetUp() override
        {
            writeAudio (scratch.file ("in.wav"), 2, 6000, 24, [] (int c, int i) { return voiceLike (c, i); });
            writeAudio (scratch.file ("three.wav"), 3, 100, 16, [] (int, int) { return 0.1f; });
            scratch.file ("text.wav").replaceWithText ("this is no audio");
            scratch.file ("garbage.json").replaceWithText ("[[0, \"amount\", 1]] and more");
            scratch.file ("unknown.json").replaceWithText ("[[0, \"loudness\", 1]]");
            scratch.file ("range.json").replaceWithText ("[[10, \"highpass\", 500]]");
            scratch.file ("huge.json").replaceWithText ("[[10, \"amount\", 500]]");
            scratch.file ("late.json").replaceWithText ("[[10096, \"listen\", 1]]"); // 6000 + 4096 is the end
            scratch.file ("state.bin").replaceWithText ("VC2! not really");
            scratch.file ("empty.vst3").createDirectory();
            // A pipe nobody writes to: opening it would wait for ever.
            mkfifo (path ("pipe.wav").c_str(), 0600);
            mkfifo (path ("pipe.json").c_str(), 0600);
            // Other names for the input and for this folder.
            symlink (path ("in.wav").c_str(), path ("link.wav").c_str());
            link (path ("in.wav").c_str(), path ("hard.wav").c_str());
            symlink (scratch.path().getFullPathName().toRawUTF8(), path ("here").c_str());
            scratch.file ("kept.wav").replaceWithText ("write-protected");
            chmod (path ("kept.wav").c_str(), 0444);
        }
    };
}

TEST_F (BadInput, EachGivesOneLineAndLeavesNothing)
{
    // A mistake on the command line exits 2, any other error 1.
    struct Case
    {
        std::vector<std::string> args;
        const char* mentions;
        int exitCode = 1;
    };
    const auto in = path ("in.wav");
    const auto out = path ("out.wav");

    const std::vector<Case> cases {
        { { path ("missing.wav"), out }, "no such input file" },
        { { path ("text.wav"), out }, "cannot read" },
        { { path ("three.wav"), out }, "3 channels" },
        { { "--set", "loudness=3", in, out }, "unknown parameter ID \"loudness\"", 2 },
        { { "--set", "highpass=10", in, out }, "highpass=10 is out of range (20 to 400 Hz)", 2 },
        { { "--set", "amount=500", in, out }, "amount=500 is out of range", 2 },
        { { "--set", "amount=1e3", in, out }, "amount=1e3 is out of range", 2 },
        { { "--set", "listen=0.5", in, out }, "listen=0.5 is not a switch value", 2 },
        { { "--set", "amount=lots", in, out }, "not a number", 2 },
        { { "--automation", path ("huge.json"), in, out }, "amount=500 is out of range" },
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
        { { "--frobnicate", in, out }, "unknown option", 2 },
        { { "--block", "0", in, out }, "--block", 2 },
        { { in }, "INPUT and an OUTPUT", 2 },
        { { "--format", "float32", in, path ("out.flac") }, "FLAC cannot hold float32", 2 },
        { { in, path ("out.mp3") }, "output format", 2 },
        { { in, path ("nowhere/out.wav") }, "folder does not exist" },
        { { in, in }, "overwrite the input" },
        { { path ("link.wav"), in }, "overwrite the input" },
        { { in, path ("hard.wav") }, "overwrite the input" },
        { { "--state-out", path ("link.wav"), in, out }, "overwrite the input" },
        { { "--report", path ("here/in.wav"), in, out }, "overwrite the input" },
        { { "--voice-json", path ("here/v.json"), "--snapshot", path ("v.json"), in, out }, "two outputs" },
        { { "--state-out", path ("here/out.wav"), in, out }, "two outputs" },
        { { in, path ("kept.wav") }, "write-protected (--overwrite replaces it)" },
        { { "--report", path ("kept.wav"), in, out }, "write-protected" },
        { { "--state-out", out, in, out }, "two outputs" },
        { { path ("pipe.wav"), out }, "not a regular file" },
        { { "--voice-in", path ("pipe.json"), in, out }, "not a regular file" },
        { { "--automation", path ("pipe.json"), in, out }, "not a regular file" },
    };

    const auto before = scratch.listing();

    for (const auto& c : cases)
    {
        const auto result = runTool (c.args);
        std::string shown;
        for (const auto& a : c.args)
            shown += a.substr (a.find_last_of ('/') + 1) + " ";

        EXPECT_EQ (result.exitCode, c.exitCode) << shown << "-> " << result.err;
        EXPECT_EQ (result.err.rfind ("lirovan-render: ", 0), 0u) << shown << "-> " << result.err;
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << shown << "-> " << result.err;
        EXPECT_NE (result.err.find (c.mentions), std::string::npos) << shown << "-> " << result.err;
        EXPECT_TRUE (result.out.empty()) << shown;
        EXPECT_EQ (scratch.listing(), before) << shown << "left something behind";
    }
}

TEST_F (BadInput, AWriteProtectedOutputIsReplacedOnlyWhenAsked)
{
    ASSERT_EQ (runTool ({ path ("in.wav"), path ("kept.wav") }).exitCode, 1);
    EXPECT_EQ (scratch.file ("kept.wav").loadFileAsString(), "write-protected");

    const auto result = runTool ({ "--overwrite", path ("in.wav"), path ("kept.wav") });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (readAudio (scratch.file ("kept.wav")).samples.getNumSamples(), 6000);
}

TEST_F (BadInput, AFailedRenderLeavesAnExistingOutputAlone)
{
    scratch.file ("out.wav").replaceWithText ("precious");
    scratch.file ("state.out").replaceWithText ("also precious");

    const auto result = runTool ({ "--state-out", path ("state.out"), "--automation", path ("late.json"),
                                   path ("in.wav"), path ("out.wav") });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (scratch.file ("out.wav").loadFileAsString(), "precious");
    EXPECT_EQ (scratch.file ("state.out").loadFileAsString(), "also precious");
}
