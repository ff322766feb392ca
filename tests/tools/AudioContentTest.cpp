#include "AudioContent.h"
#include "AudioFileIO.h"
#include "Dither.h"
#include "WavSize.h"

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lirovan::render;

TEST (RenderAudioContent, IsToldByTheLeadingBytes)
{
    struct Case
    {
        std::string bytes;
        AudioContent expected;
    };
    const Case cases[] {
        { std::string ("RIFF\x10\0\0\0WAVEfmt ", 16), AudioContent::wav },
        { std::string ("RF64\xff\xff\xff\xffWAVEds64", 16), AudioContent::wav },
        { std::string ("FORM\0\0\0\x20"
                       "AIFC",
                       12),
          AudioContent::aiff },
        { "fLaC\x00\x00\x00\x22", AudioContent::flac },
        { "OggS\x00\x02", AudioContent::oggVorbis },
        { "\xff\xfb\x90\x64", AudioContent::mp3 },     // MPEG-1 layer III, 128 kb/s, 44.1 kHz
        { "\xff\xf1\x50\x80", AudioContent::unknown }, // ADTS (layer 00) is no MP3
        { "\xff\xfb\xf0\x64", AudioContent::unknown }, // bit rate index 15: not a frame
        { "RIFF\x10\0\0\0AVI ", AudioContent::unknown },
        { "hello", AudioContent::unknown },
        { "", AudioContent::unknown },
    };
    for (const auto& c : cases)
        EXPECT_EQ (identifyContent (juce::MemoryBlock (c.bytes.data(), c.bytes.size())), c.expected) << c.bytes;

    // An ID3 tag in front of FLAC data is looked past.
    rendertest::ScratchFolder scratch;
    rendertest::writeAudio (scratch.file ("a.flac"), 1, 100, 16, [] (int, int) { return 0.0f; });
    juce::MemoryBlock tagged;
    const char id3[] = { 'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0 }; // 128 bytes of tag after the header
    tagged.append (id3, sizeof (id3));
    tagged.ensureSize (tagged.getSize() + 128, true);
    juce::MemoryBlock flac;
    scratch.file ("a.flac").loadFileAsData (flac);
    tagged.append (flac.getData(), flac.getSize());
    scratch.file ("tagged.bin").replaceWithData (tagged.getData(), tagged.getSize());
    EXPECT_EQ (probeAudioFile (scratch.file ("tagged.bin")).content, AudioContent::flac);
}

TEST (RenderAudioContent, LengthIsCheckedAgainstTheFileSize)
{
    AudioFileProbe probe;
    probe.content = AudioContent::wav;
    probe.fileSize = 1044;
    probe.layout = { true, 44, 1000, false, 4 };

    EXPECT_EQ (checkLength (probe, 250).verdict, LengthCheck::Verdict::whole);
    const auto cut = checkLength (probe, 251);
    EXPECT_EQ (cut.verdict, LengthCheck::Verdict::cutShort);
    EXPECT_EQ (cut.frames, 250);
    // In the reader's frame size where it is given.
    EXPECT_EQ (checkLength (probe, 200, 5).verdict, LengthCheck::Verdict::whole);
    EXPECT_EQ (checkLength (probe, 201, 5).verdict, LengthCheck::Verdict::cutShort);

    // 0xFFFFFFFF: to the end of the file, a partial frame left out.
    probe.layout.sizeField = 0xffffffffu;
    probe.fileSize = 44 + 4 * 300 + 3;
    const auto open = checkLength (probe, 0xffffffffLL / 4);
    EXPECT_EQ (open.verdict, LengthCheck::Verdict::readToEnd);
    EXPECT_EQ (open.frames, 300);

    // RF64 writes 0xFFFFFFFF there by rule; its length lives in ds64.
    probe.layout.rf64 = true;
    EXPECT_EQ (checkLength (probe, 300).verdict, LengthCheck::Verdict::whole);
}

TEST (RenderWavSize, RiffSizeThatWouldWrapTurnsTheFileIntoRf64)
{
    // JUCE 7.0.5's header is 104 bytes; its writer turns to RF64 by
    // itself once the data reaches 2^32 bytes, which leaves 97 bytes of data
    // lengths where the RIFF size already wraps.
    const int64_t header = 104, fourGiB = (int64_t) 1 << 32;
    EXPECT_FALSE (wavNeedsRf64 (header + fourGiB - 97));
    EXPECT_TRUE (wavNeedsRf64 (header + fourGiB - 96));
    EXPECT_TRUE (wavNeedsRf64 (header + fourGiB - 4));
    EXPECT_FALSE (aiffCanHold (fourGiB - 100));
    EXPECT_TRUE (aiffCanHold (fourGiB / 2));

    // Promoting a small file shows the rewritten header reads back whole.
    rendertest::ScratchFolder scratch;
    for (int bits : { 16, 24, 32 })
        for (int channels : { 1, 2 })
        {
            const auto file = scratch.file ("f" + juce::String (bits) + "-" + juce::String (channels) + ".wav");
            const auto signal = [] (int c, int i) { return std::sin (0.01f * (float) i + (float) c) * 0.5f; };
            rendertest::writeAudio (file, channels, 1001, bits, signal);
            const auto before = rendertest::readAudio (file);

            ASSERT_TRUE (promoteWavToRf64 (file, 1001, channels * bits / 8)) << bits;
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            EXPECT_EQ (std::memcmp (bytes.getData(), "RF64", 4), 0);

            const auto after = rendertest::readAudio (file);
            ASSERT_EQ (after.samples.getNumSamples(), 1001);
            for (int c = 0; c < channels; ++c)
                EXPECT_EQ (rendertest::maxDifference (before.samples, after.samples, c, 0, 1001), 0.0f);

            EXPECT_FALSE (promoteWavToRf64 (file, 1001, channels * bits / 8)); // already RF64
        }
}

TEST (RenderDither, LeavesGridSamplesAloneAndRepeatsFromItsSeed)
{
    std::vector<float> in;
    for (int i = 0; i < 10000; ++i)
        in.push_back (i % 2 == 0 ? (float) (i - 5000) / 32768.0f          // on the grid
                                 : 0.3f * std::sin (0.001f * (float) i)); // between steps
    in.push_back (std::numeric_limits<float>::quiet_NaN());

    std::vector<int> a (in.size()), b (in.size()), plain (in.size());
    TpdfDither da (ditherSeed), db (ditherSeed);
    ditheredFloatsToLeftJustifiedInts (in.data(), a.data(), (int) in.size(), 16, da);
    ditheredFloatsToLeftJustifiedInts (in.data(), b.data(), (int) in.size(), 16, db);
    floatsToLeftJustifiedInts (in.data(), plain.data(), (int) in.size(), 16);

    EXPECT_EQ (a, b);
    int moved = 0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (i % 2 == 0)
            ASSERT_EQ (a[i], plain[i]) << i;
        else
            ASSERT_LE (std::abs ((a[i] >> 16) - (plain[i] >> 16)), 1) << i;
        moved += a[i] != plain[i] ? 1 : 0;
    }
    EXPECT_GT (moved, 1000);
    EXPECT_EQ (a.back(), 0);
}

TEST (RenderDither, ClippingCountsWhatRoundingCannotHold)
{
    const float in[] { 32767.4f / 32768.0f, 32767.5f / 32768.0f, 1.0f, -1.0f, -32768.6f / 32768.0f, -1.5f, 0.0f };
    ClipCount count;
    countClipping (in, 7, 16, count);
    EXPECT_EQ (count.clipped, 4);
    EXPECT_FLOAT_EQ ((float) count.peak, 1.5f);

    countClipping (in, 4, 24, count); // more than 1 - 2^-24 from below clips at 24 bits
    EXPECT_EQ (count.clipped, 5);
}
