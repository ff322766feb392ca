/*
 * Tests ReadAhead and WriteBehind against plain file and sink access, using block sizes that never
 * match their internal chunks. Reads must equal a direct InputFile read bit for bit and give
 * silence past the end. Writes must reach the sink complete and in order. A sink's ToolError must
 * come back out of write or finish, and dropping an unfinished writer must not hang.
 */
#include "Overlap.h"
#include "ToolError.h"

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace lirovan::render;

namespace
{
    // Block sizes that never line up with the threads' chunks.
    constexpr int oddBlocks[] = { 1, 97, 512, 4096, 70001 };

    // (index x 7 + channel x 3) % 2001 runs 0..2000, so values lie in ±1000/1024. Channel 1 at
    // index 0 gives -997/1024, so the two channels differ.
    float ramp (int channel, int index) { return (float) ((index * 7 + channel * 3) % 2001 - 1000) / 1024.0f; }

    // Keeps what it is given; throws at the write that reaches `failAt` samples.
    struct RecordingSink : AudioSink
    {
        explicit RecordingSink (int64_t failAfter = -1) : failAt (failAfter) {}

        void write (const juce::AudioBuffer<float>& source, int start, int count) override
        {
            // The throw comes before anything of this write is stored, so the sink never holds
            // more than failAt samples.
            if (failAt >= 0 && (int64_t) left.size() + count > failAt)
                throw ToolError ("disk full");
            left.insert (left.end(), source.getReadPointer (0, start), source.getReadPointer (0, start) + count);
            right.insert (right.end(), source.getReadPointer (1, start), source.getReadPointer (1, start) + count);
        }

        int64_t failAt;
        std::vector<float> left, right;
    };
}

TEST (ReadAhead, GivesExactlyWhatTheFileGivesInAnyBlockSizeAndSilenceAfterIt)
{
    rendertest::ScratchFolder scratch;
    const auto wav = scratch.file ("in.wav");
    const int length = 300000; // several of the reader's chunks
    rendertest::writeAudio (wav, 2, length, 24, ramp);

    for (const int block : oddBlocks)
    {
        InputFile direct (wav), ahead (wav);
        // 5000 frames beyond the file's length, which the reader must fill with zeros as the
        // direct reader does.
        const int64_t total = length + 5000; // reads past the end give silence
        ReadAhead reader (ahead, total);
        juce::AudioBuffer<float> expected (2, block), got (2, block);
        for (int64_t at = 0; at < total; at += block)
        {
            const int n = (int) std::min<int64_t> (block, total - at);
            direct.readNext (expected, 0, n);
            reader.read (got, n);
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (expected.getReadPointer (c), got.getReadPointer (c), sizeof (float) * (size_t) n), 0)
                    << "block " << block << " at " << at;
        }
    }
}

TEST (WriteBehind, HandsEverySampleOnInOrder)
{
    for (const int block : oddBlocks)
    {
        RecordingSink sink;
        const int total = 333333;
        {
            WriteBehind writer (sink, 2);
            // Ten spare frames before the data check that the writer honours a nonzero start.
            juce::AudioBuffer<float> source (2, block + 10);
            for (int at = 0; at < total; at += block)
            {
                const int n = std::min (block, total - at);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        source.setSample (c, 10 + i, ramp (c, at + i));
                writer.write (source, 10, n);
            }
            // Finished inside the scope, before the writer is destroyed, so everything is handed
            // on before the sink is read.
            writer.finish();
        }
        ASSERT_EQ (sink.left.size(), (size_t) total) << block;
        bool same = true;
        for (int i = 0; i < total; ++i)
            same = same && sink.left[(size_t) i] == ramp (0, i) && sink.right[(size_t) i] == ramp (1, i);
        EXPECT_TRUE (same) << block;
    }
}

TEST (WriteBehind, AFailedWriteReachesTheRenderAndNothingHangs)
{
    struct Case
    {
        int64_t failAfter;
        int total;
    };
    // Failing in the first chunk, in a later one, and in the very last one
    // (only finish() can report it).
    for (const auto c : { Case { 10, 500000 }, Case { 200000, 500000 }, Case { 499000, 500000 } })
    {
        RecordingSink sink (c.failAfter);
        WriteBehind writer (sink, 2);
        juce::AudioBuffer<float> source (2, 1000);
        source.clear();
        std::string error;
        try
        {
            // 500 writes of 1000: with failAt 499000 only the last write crosses it.
            for (int at = 0; at < c.total; at += 1000)
                writer.write (source, 0, 1000);
            writer.finish();
        }
        catch (const ToolError& e)
        {
            error = e.what();
        }
        EXPECT_EQ (error, "disk full") << c.failAfter;
        // Whatever was handed on before the failure is whole writes that stayed under the limit.
        EXPECT_LE ((int64_t) sink.left.size(), c.failAfter);
    }
}

TEST (WriteBehind, LeftUnfinishedItStopsItsThreadQuietly)
{
    // An error elsewhere in the render unwinds past the writer.
    RecordingSink sink;
    {
        WriteBehind writer (sink, 2);
        juce::AudioBuffer<float> source (2, 100000);
        source.clear();
        writer.write (source, 0, 100000);
    }
    // Only a bound can be checked: how much reached the sink before the writer was dropped is not
    // fixed.
    EXPECT_LE (sink.left.size(), (size_t) 100000);
}
