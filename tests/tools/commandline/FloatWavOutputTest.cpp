// Float WAV output as readers of the format's later revision expect it.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace
{
    // Reads the four bytes at `at` as a little-endian unsigned value; callers keep at + 4 within
    // the block.
    uint32_t le32 (const juce::MemoryBlock& b, size_t at) { return (uint32_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + at); }

    // Offset of the first chunk with this id after the RIFF header, or 0.
    size_t chunk (const juce::MemoryBlock& b, const char* id)
    {
        // Chunks start at 12, past "RIFF", its size and "WAVE". Each chunk is 8 header bytes plus
        // its size, padded to an even length: an 18-byte fmt chunk at 12 puts the next chunk at
        // 38, and a size of 5 would add one pad byte.
        for (size_t at = 12; at + 8 <= b.getSize(); at += 8 + le32 (b, at + 4) + (le32 (b, at + 4) & 1))
            if (std::memcmp (static_cast<const char*> (b.getData()) + at, id, 4) == 0)
                return at;
        // No chunk can start at 0, so 0 means not found.
        return 0;
    }
}

TEST (FloatWavOutput, HasTheExtendedFmtAndAFactChunkAndTheSameSamples)
{
    rendertest::ScratchFolder scratch;
    const int length = 48001;
    for (int channels : { 1, 2 })
    {
        const auto in = scratch.file ("in" + juce::String (channels) + ".wav");
        const auto out = scratch.file ("out" + juce::String (channels) + ".wav");
        rendertest::writeAudio (in, channels, length, 32, [] (int c, int i) { return rendertest::voiceLike (c, i); });

        // Bypassed, the render should pass the 32-bit input samples through unchanged, which the
        // zero-difference check at the end requires.
        const auto result = rendertest::runTool ({ "--set", "bypass=1", in.getFullPathName().toStdString(), out.getFullPathName().toStdString() });
        ASSERT_EQ (result.exitCode, 0) << result.err;

        juce::MemoryBlock bytes;
        out.loadFileAsData (bytes);
        const auto fmt = chunk (bytes, "fmt "), fact = chunk (bytes, "fact"), data = chunk (bytes, "data");
        ASSERT_GT (fmt, 0u);
        ASSERT_GT (fact, 0u);
        // A size of 18 is the 16-byte basic format plus a 2-byte extension size, which sits at fmt
        // + 24 (8 header bytes + 16) and must be 0.
        EXPECT_EQ (le32 (bytes, fmt + 4), 18u);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (static_cast<const char*> (bytes.getData()) + fmt + 24), 0); // no extension
        // The fact chunk counts frames per channel: 48001 for both mono and stereo.
        EXPECT_EQ (le32 (bytes, fact + 8), (uint32_t) length);
        EXPECT_EQ (le32 (bytes, 4), bytes.getSize() - 8);
        // Four bytes per float sample: stereo gives 48001 * 2 * 4 = 384008.
        EXPECT_EQ (le32 (bytes, data + 4), (uint32_t) (length * channels * 4));

        // sox reads it without a word, and the samples are the input's.
        const auto soxi = "soxi '" + out.getFullPathName().toStdString() + "' 2>&1 >/dev/null";
        std::string said;
        // The command sends soxi's errors into the pipe and discards its normal output, so any
        // warning lands in `said`; if the pipe cannot be opened, `said` stays empty.
        if (auto* pipe = popen (soxi.c_str(), "r"))
        {
            char text[256];
            while (fgets (text, sizeof (text), pipe) != nullptr)
                said += text;
            EXPECT_EQ (pclose (pipe), 0);
        }
        EXPECT_EQ (said, "");
        const auto original = rendertest::readAudio (in), rendered = rendertest::readAudio (out);
        ASSERT_EQ (rendered.samples.getNumSamples(), length);
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ (rendertest::maxDifference (original.samples, rendered.samples, c, 0, length), 0.0f);
    }
}
