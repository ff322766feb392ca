#include "AudioContent.h"
#include "AudioFileIO.h"
#include "Dither.h"
#include "WavSize.h"

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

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

namespace
{
    // The conversion and the counting one sample at a time, with the
    // generator written out: what every render's noise and report have been.
    struct PlainDither
    {
        explicit PlainDither (uint64_t seed) : state (seed * 0x9e3779b97f4a7c15ull + 0x2545f4914f6cdd1dull) {}

        double draw()
        {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            return (double) ((state * 0x2545f4914f6cdd1dull) >> 11) * 0x1.0p-53;
        }

        void convert (const float* source, int* dest, int count, int bits)
        {
            const double scale = bits == 16 ? 32768.0 : 8388608.0;
            for (int i = 0; i < count; ++i)
            {
                const float sample = std::isnan (source[i]) ? 0.0f : source[i];
                const double scaled = (double) sample * scale;
                double dithered = scaled;
                if (scaled != std::nearbyint (scaled))
                {
                    const double a = draw();
                    dithered += a - draw();
                }
                const double clipped = std::min (std::max (dithered, -scale), scale - 1.0);
                dest[i] = (int) ((uint32_t) (int) std::nearbyint (clipped) << (32 - bits));
            }
        }

        uint64_t state;
    };

    void countOneByOne (const std::vector<float>& in, int bits, ClipCount& count)
    {
        const double scale = bits == 16 ? 32768.0 : 8388608.0;
        float peak = 0.0f;
        for (const float s : in)
        {
            peak = std::max (peak, std::abs (s));
            count.clipped += (s >= (scale - 0.5) / scale || s < -(scale + 0.5) / scale) ? 1 : 0;
        }
        count.peak = std::max (count.peak, (double) peak);
    }

    // Voice-like noise with what the conversion must treat specially strewn
    // in: NaN, infinities, huge values, signed zeros, samples on the 16-bit
    // and 24-bit grids, samples either side of both clipping limits, and a
    // stretch of silence.
    std::vector<float> awkwardSamples (int count, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> level (-1.05f, 1.05f);
        std::vector<float> in;
        for (int i = 0; i < count; ++i)
            in.push_back (level (random));
        const float special[] { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                HUGE_VALF, -HUGE_VALF, 3.0e38f, -3.0e38f, 0.0f, -0.0f, 1.0f, -1.0f,
                                32767.0f / 32768.0f, 32767.5f / 32768.0f, std::nextafter (32767.5f / 32768.0f, 0.0f),
                                -32768.5f / 32768.0f, std::nextafter (-32768.5f / 32768.0f, 0.0f),
                                8388607.5f / 8388608.0f, std::nextafter (1.0f, 0.0f), std::nextafter (-1.0f, -2.0f),
                                -12345.0f / 32768.0f, 1234567.0f / 8388608.0f, 1.0e-30f };
        for (int i = 0; i < count / 4; ++i)
            in[random() % in.size()] = special[random() % std::size (special)];
        std::fill (in.begin() + count / 3, in.begin() + count / 3 + 300, 0.0f);
        return in;
    }
}

TEST (RenderDither, ConvertsAndCountsExactlyAsOneSampleAtATime)
{
    for (const int bits : { 16, 24 })
    {
        const int count = 4099; // not a whole number of vector lanes
        const auto left = awkwardSamples (count, 1), right = awkwardSamples (count, 2);

        PlainDither plainLeft (ditherSeed), plainRight (ditherSeed + 1);
        std::vector<int> expectedLeft ((size_t) count), expectedRight ((size_t) count);
        plainLeft.convert (left.data(), expectedLeft.data(), count, bits);
        plainRight.convert (right.data(), expectedRight.data(), count, bits);

        // Mono, one channel and then the other, split into chunks as the
        // output is, so that the generator carries on across calls.
        TpdfDither monoLeft (ditherSeed), monoRight (ditherSeed + 1);
        std::vector<int> mono ((size_t) count);
        ditheredFloatsToLeftJustifiedInts (left.data(), mono.data(), 1000, bits, monoLeft);
        ditheredFloatsToLeftJustifiedInts (left.data() + 1000, mono.data() + 1000, count - 1000, bits, monoLeft);
        EXPECT_EQ (mono, expectedLeft) << bits;
        ditheredFloatsToLeftJustifiedInts (right.data(), mono.data(), count, bits, monoRight);
        EXPECT_EQ (mono, expectedRight) << bits;

        TpdfDither stereoLeft (ditherSeed), stereoRight (ditherSeed + 1);
        std::vector<int> l ((size_t) count), r ((size_t) count);
        ditheredStereoToLeftJustifiedInts (left.data(), right.data(), l.data(), r.data(), 777, bits, stereoLeft, stereoRight);
        ditheredStereoToLeftJustifiedInts (left.data() + 777, right.data() + 777, l.data() + 777, r.data() + 777,
                                           count - 777, bits, stereoLeft, stereoRight);
        EXPECT_EQ (l, expectedLeft) << bits;
        EXPECT_EQ (r, expectedRight) << bits;

        // Where each generator stands after the chunk decides the next one.
        const double first = plainLeft.draw(), leftNext = monoLeft.next();
        EXPECT_EQ (leftNext, first - plainLeft.draw());
        EXPECT_EQ (stereoLeft.next(), leftNext);
        EXPECT_EQ (stereoRight.next(), monoRight.next());

        // Counted with and without the infinities, whose magnitude is the peak.
        const auto finite = [&left] {
            auto in = left;
            std::replace_if (
                in.begin(), in.end(), [] (float s) { return std::isinf (s) || std::abs (s) > 2.0f; }, 0.5f);
            return in;
        }();
        for (const auto* in : { &left, &right, &finite })
            for (const int length : { count, 7, 16, 0 })
            {
                const std::vector<float> part (in->begin(), in->begin() + length);
                ClipCount expected, counted;
                countOneByOne (part, bits, expected);
                countClipping (part.data(), length, bits, counted);
                EXPECT_EQ (counted.clipped, expected.clipped) << bits << " " << length;
                EXPECT_EQ (std::memcmp (&counted.peak, &expected.peak, sizeof (double)), 0)
                    << bits << " " << length << ": " << counted.peak << " for " << expected.peak;
            }
    }
}
