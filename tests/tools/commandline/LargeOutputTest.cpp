// An output past what a 32-bit WAV size holds, from a real render.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace rendertest;

TEST (RenderLargeOutput, AWavOfFourGiBOrMoreIsWrittenAsRf64)
{
    // 16-bit stereo silence as a sparse file: 2 GiB long, nothing on disk
    // to write or read; its float32 render holds just over 4 GiB of samples.
    ScratchFolder scratch;
    constexpr int64_t frames = 537'000'000;
    constexpr int64_t inputBytes = frames * 4, outputBytes = frames * 8;
    static_assert (outputBytes > (int64_t) 1 << 32);
    const auto input = scratch.file ("in.wav");
    {
        juce::FileOutputStream header (input);
        header.write ("RIFF", 4);
        header.writeInt ((int) (36 + inputBytes));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1); // PCM
        header.writeShort (2);
        header.writeInt (48000);
        header.writeInt (48000 * 4);
        header.writeShort (4);
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt ((int) inputBytes);
    }
    ASSERT_EQ (truncate (input.getFullPathName().toRawUTF8(), 44 + inputBytes), 0);

    // Bypassed, the plug-in does the least work per sample.
    const auto output = scratch.file ("out.wav");
    const auto result = runTool ({ "--quiet", "--set", "bypass=1", "--format", "float32", input.getFullPathName().toStdString(),
                                   output.getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // RF64 with its sizes and sample count in ds64, and read whole.
    juce::FileInputStream in (output);
    char id[16];
    ASSERT_EQ (in.read (id, 16), 16);
    EXPECT_EQ (std::string (id, 4), "RF64");
    EXPECT_EQ (std::string (id + 8, 8), "WAVEds64");
    in.setPosition (20);
    EXPECT_EQ (in.readInt64(), output.getSize() - 8);
    EXPECT_EQ (in.readInt64(), outputBytes);
    EXPECT_EQ (in.readInt64(), frames);

    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (output), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_EQ (reader->numChannels, 2u);
    output.deleteFile();
}
