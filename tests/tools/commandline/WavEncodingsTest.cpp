// WAV files whose samples are not plain PCM or 32-bit float (A-law and
// mu-law, as telephone and archive recordings come, and 64-bit float) render
// as sox decodes them.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

using namespace rendertest;

TEST (WavEncodings, CompandedAnd64BitFloatInputRendersAsSoxDecodesIt)
{
    ScratchFolder scratch;
    const auto path = [&] (const juce::String& name) { return scratch.file (name).getFullPathName().toStdString(); };
    const int length = 48000;
    writeAudio (scratch.file ("source.wav"), 2, length, 32, [] (int c, int i) { return voiceLike (c, i) * 4.0f; });

    struct Case
    {
        const char* name;
        const char* encoding; // sox's options for the file
        const char* decoded;  // and for the reference it decodes it to (none: the source itself)
        int bits;             // what "same" writes
        float tolerance;
    };
    const Case cases[] {
        { "alaw.wav", "-e a-law", "-e signed -b 16", 16, 0.0f },
        { "ulaw.wav", "-e u-law", "-e signed -b 16", 16, 0.0f },
        // sox carries samples as 32-bit integers: within 2^-31 of the source.
        { "double.wav", "-e floating-point -b 64", nullptr, 32, 1.0e-9f },
    };
    for (const auto& c : cases)
    {
        const auto reference = c.decoded != nullptr ? std::string ("ref-") + c.name : std::string ("source.wav");
        const auto sox = [] (const std::string& in, const char* options, const std::string& out) {
            return std::system (("sox '" + in + "' " + options + " '" + out + "'").c_str());
        };
        ASSERT_EQ (sox (path ("source.wav"), c.encoding, path (c.name)), 0);
        if (c.decoded != nullptr)
        {
            ASSERT_EQ (sox (path (c.name), c.decoded, path (reference)), 0);
        }

        const auto result = runTool ({ "--set", "bypass=1", path (c.name), path (std::string ("out-") + c.name) });
        ASSERT_EQ (result.exitCode, 0) << c.name << ": " << result.err;
        const auto rendered = readAudio (scratch.file (std::string ("out-") + c.name));
        const auto expected = readAudio (scratch.file (reference));
        EXPECT_EQ (rendered.bitsPerSample, c.bits) << c.name;
        ASSERT_EQ (rendered.samples.getNumSamples(), length) << c.name;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE (maxDifference (rendered.samples, expected.samples, ch, 0, length), c.tolerance) << c.name;
    }
}
