/*
 * Float samples are converted to integers left-justified in an int, so a 16-bit value sits in the
 * top 16 bits and a 24-bit value in the top 24. Out-of-range values clip, NaN becomes 0, and half
 * steps round to even. The "same" sample format resolves from the input file and the output
 * container, and a format the container cannot hold throws ToolError. InputFile reads in fixed
 * blocks, across its internal chunks and past the end, returning silence beyond the last frame.
 */
#include "AudioFileIO.h"
#include "ToolError.h"

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lirovan::render;

TEST (RenderAudioFiles, IntegerSamplesRoundTripExactly)
{
    // Every 16-bit value, read as JUCE 7.0.5 reads it (value / 32768),
    // comes back as the same value.
    std::vector<float> floats;
    for (int v = -32768; v <= 32767; ++v)
        floats.push_back ((float) v / 32768.0f);

    std::vector<int> ints (floats.size());
    floatsToLeftJustifiedInts (floats.data(), ints.data(), (int) floats.size(), 16);
    for (size_t i = 0; i < floats.size(); ++i)
        ASSERT_EQ (ints[i] >> 16, (int) i - 32768) << i;

    // A spread of 24-bit values.
    for (int v : { -8388608, -8388607, -4000001, -1, 0, 1, 12345, 8388606, 8388607 })
    {
        // For example, v = 1 gives f = 2^-23 and out = 256, with the value in bits 8 and up and
        // the low byte zero.
        const float f = (float) v / 8388608.0f;
        int out = 0;
        floatsToLeftJustifiedInts (&f, &out, 1, 24);
        EXPECT_EQ (out >> 8, v);
        EXPECT_EQ (out & 0xff, 0);
    }
}

TEST (RenderAudioFiles, ClipsAndSilencesWhatIntegersCannotHold)
{
    const float in[] { 1.0f, 2.5f, -1.0f, -7.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 0.5f / 32768.0f, -0.5f / 32768.0f };
    int out[8] {};
    floatsToLeftJustifiedInts (in, out, 8, 16);
    EXPECT_EQ (out[0] >> 16, 32767);
    // 2.5 and infinity clip to 32767, and -7.0 clips to -32768.
    EXPECT_EQ (out[1] >> 16, 32767);
    EXPECT_EQ (out[2] >> 16, -32768);
    EXPECT_EQ (out[3] >> 16, -32768);
    EXPECT_EQ (out[4], 0);
    EXPECT_EQ (out[5] >> 16, 32767);
    EXPECT_EQ (out[6], 0); // half a step rounds to even
    // The negative half step also rounds to zero.
    EXPECT_EQ (out[7], 0);
}

TEST (RenderAudioFiles, SameMeansTheInputsFormatWhereTheContainerHoldsIt)
{
    rendertest::ScratchFolder scratch;
    const auto quiet = [] (int, int) { return 0.0f; };

    // input is written at bits, then requested and the output's extension decide the resolved
    // format, which is compared with expected.
    struct Case { const char* input; int bits; SampleFormat requested; const char* output; SampleFormat expected; };
    const Case cases[] {
        { "a.wav", 16, SampleFormat::same, "o.wav", SampleFormat::int16 },
        { "b.wav", 24, SampleFormat::same, "o.flac", SampleFormat::int24 },
        { "c.wav", 32, SampleFormat::same, "o.wav", SampleFormat::float32 },
        { "d.flac", 24, SampleFormat::same, "o.aiff", SampleFormat::int24 },
        { "e.wav", 32, SampleFormat::int16, "o.aif", SampleFormat::int16 },
    };
    for (const auto& c : cases)
    {
        rendertest::writeAudio (scratch.file (c.input), 1, 10, c.bits, quiet);
        const InputFile input (scratch.file (c.input));
        EXPECT_EQ (resolveSampleFormat (c.requested, input, scratch.file (c.output)), c.expected) << c.input;
    }

    // Float input to a container of integers: 24 bits unless asked otherwise.
    const InputFile floatInput (scratch.file ("c.wav"));
    EXPECT_EQ (resolveSampleFormat (SampleFormat::same, floatInput, scratch.file ("o.flac")), SampleFormat::int24);
    EXPECT_EQ (resolveSampleFormat (SampleFormat::same, floatInput, scratch.file ("o.aif")), SampleFormat::int24);
    // AIFF cannot hold float32, and MP3 cannot take int16, so each request throws.
    EXPECT_THROW (resolveSampleFormat (SampleFormat::float32, floatInput, scratch.file ("o.aiff")), ToolError);
    EXPECT_THROW (resolveSampleFormat (SampleFormat::int16, floatInput, scratch.file ("o.mp3")), ToolError);
}

TEST (RenderAudioFiles, ReadsInChunksAndPadsWithSilence)
{
    rendertest::ScratchFolder scratch;
    const int length = 70000; // more than one internal chunk
    // Each frame's value comes from its index modulo 1000, minus 1 on channel 1, so every frame
    // and channel can be checked exactly.
    rendertest::writeAudio (scratch.file ("in.wav"), 2, length, 32, [] (int c, int i) { return (float) (i % 1000) * 0.001f - (float) c; });

    InputFile input (scratch.file ("in.wav"));
    EXPECT_EQ (input.length(), length);
    EXPECT_EQ (input.channels(), 2);

    juce::AudioBuffer<float> block (2, 4096);
    int64_t position = 0;
    bool allMatch = true;
    // The counts add up to 77384 frames, past the 70000 written, so the last reads return padding.
    for (int n : { 1, 4095, 60000, 4096, 4096, 4096 }) // crosses the chunk border and the end
    {
        for (int done = 0; done < n;)
        {
            // Steps are capped at the block's 4096 frames.
            const int step = std::min (4096, n - done);
            block.clear();
            input.readNext (block, 0, step);
            for (int i = 0; i < step; ++i)
            {
                const auto at = position + done + i;
                for (int c = 0; c < 2; ++c)
                {
                    // Frames at or beyond length must read as exactly 0.
                    const float expected = at < length ? (float) (at % 1000) * 0.001f - (float) c : 0.0f;
                    allMatch = allMatch && block.getSample (c, i) == expected;
                }
            }
            done += step;
        }
        position += n;
    }
    EXPECT_TRUE (allMatch);
}
