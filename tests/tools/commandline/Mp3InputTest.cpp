// MP3 input through the built tool: what it renders lines up with what a
// reference decoder (ffmpeg) gives, to the sample, for files with and without
// a length tag, from two encoders, at MPEG-1 and MPEG-2 rates.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

using namespace rendertest;

namespace
{
    struct Mp3Input : ::testing::Test
    {
        ScratchFolder scratch;

        std::string path (const juce::String& name) const { return scratch.file (name).getFullPathName().toStdString(); }

        void shell (const std::string& command) const
        {
            ASSERT_EQ (std::system ((command + " >/dev/null 2>&1").c_str()), 0) << command;
        }

        // Voice-like source material at `rate`, 2.5 s (not a whole number of frames).
        void writeSource (const char* name, int channels, double rate) const
        {
            writeAudio (
                scratch.file (name), channels, (int) (2.5 * rate), 16,
                [rate] (int c, int i) { return voiceLike (c, i, rate); }, rate);
        }

        void cutLast (const char* from, const char* to, size_t bytes) const
        {
            juce::MemoryBlock data;
            scratch.file (from).loadFileAsData (data);
            scratch.file (to).replaceWithData (data.getData(), data.getSize() - bytes);
        }

        void append (const char* from, const char* to, const juce::MemoryBlock& tail) const
        {
            juce::MemoryBlock data;
            scratch.file (from).loadFileAsData (data);
            data.append (tail.getData(), tail.getSize());
            scratch.file (to).replaceWithData (data.getData(), data.getSize());
        }
    };
}

TEST_F (Mp3Input, RendersTheLengthAndAlignmentAReferenceDecoderGives)
{
    writeSource ("m44.wav", 1, 44100.0);
    writeSource ("s44.wav", 2, 44100.0);
    writeSource ("m22.wav", 1, 22050.0);

    const auto lame = [this] (const char* options, const char* in, const char* out) {
        shell ("lame --quiet " + std::string (options) + " '" + path (in) + "' '" + path (out) + "'");
    };
    const auto ffmpeg = [this] (const char* options, const char* in, const char* out) {
        shell ("ffmpeg -nostdin -loglevel error -y -i '" + path (in) + "' " + options + " '" + path (out) + "'");
    };

    struct Case
    {
        const char* name;
        std::function<void()> encode;
        bool cutInsideTheLastFrame;
    };
    const Case cases[] {
        { "lame-cbr.mp3", [&] { lame ("-b 128", "m44.wav", "lame-cbr.mp3"); }, false },
        { "lame-vbr.mp3", [&] { lame ("-V 4", "s44.wav", "lame-vbr.mp3"); }, false },
        { "lame-untagged.mp3", [&] { lame ("-t -b 96", "s44.wav", "lame-untagged.mp3"); }, false },
        { "lame-mpeg2.mp3", [&] { lame ("-b 32", "m22.wav", "lame-mpeg2.mp3"); }, false },
        { "lame-mpeg2-stereo.mp3", [&] { lame ("-b 48 --resample 22.05", "s44.wav", "lame-mpeg2-stereo.mp3"); }, false },
        { "ffmpeg.mp3", [&] { ffmpeg ("-b:a 96k", "s44.wav", "ffmpeg.mp3"); }, false },
        { "ffmpeg-untagged.mp3", [&] { ffmpeg ("-b:a 192k -write_xing 0", "s44.wav", "ffmpeg-untagged.mp3"); }, false },
        // Data after the last frame that is no frame (padding, a tag of a
        // kind decoders do not know) is not damage.
        { "zeros-after.mp3", [&] {
             lame ("-t -b 96", "s44.wav", "untagged.mp3");
             append ("untagged.mp3", "zeros-after.mp3", juce::MemoryBlock (1000, true));
         },
          false },
        { "text-after.mp3", [&] {
             lame ("-b 128", "m44.wav", "tagged.mp3");
             const juce::String text ("LYRICSBEGININDsome words000017LYRICS200");
             append ("tagged.mp3", "text-after.mp3", juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
         },
          false },
        // Without a length tag a file cut short cannot be told from a whole
        // one, unless it ends inside a frame: read to its end, with a warning.
        { "untagged-cut.mp3", [&] {
             lame ("-t -b 128", "m44.wav", "whole.mp3");
             cutLast ("whole.mp3", "untagged-cut.mp3", 100);
         },
          true },
    };

    for (const auto& c : cases)
    {
        c.encode();
        const auto reference = std::string ("ref-") + c.name + ".wav";
        const auto out = std::string ("out-") + c.name + ".wav";
        ffmpeg ("-c:a pcm_f32le", c.name, reference.c_str());

        const auto result = runTool ({ "--set", "bypass=1", "--format", "float32", path (c.name), path (out) });
        ASSERT_EQ (result.exitCode, 0) << c.name << ": " << result.err;
        EXPECT_EQ (result.err.find ("cannot tell whether it was cut short") != std::string::npos, c.cutInsideTheLastFrame)
            << c.name << ": " << result.err;
        if (c.cutInsideTheLastFrame)
            continue; // decoders differ in what they make of the partial frame

        const auto expected = readAudio (scratch.file (reference));
        const auto rendered = readAudio (scratch.file (out));
        ASSERT_EQ (rendered.samples.getNumSamples(), expected.samples.getNumSamples()) << c.name;
        ASSERT_EQ (rendered.samples.getNumChannels(), expected.samples.getNumChannels()) << c.name;
        ASSERT_EQ (rendered.sampleRate, expected.sampleRate) << c.name;
        // Two decoders agree to rounding; a shift of even one sample is far more.
        for (int ch = 0; ch < expected.samples.getNumChannels(); ++ch)
            EXPECT_LT (maxDifference (rendered.samples, expected.samples, ch, 0, expected.samples.getNumSamples()), 1.0e-4f)
                << c.name << " channel " << ch;
    }
}
