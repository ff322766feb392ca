// Learning the voice ahead of the render (--learn-first, --learn-from) and
// giving it (--voice-in), through the built tool and the hosted plug-in.

#include "RenderToolSupport.h"

#include "VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace rendertest;

namespace
{
    struct LearnFirst : ::testing::Test
    {
        ScratchFolder scratch;
        std::string path (const char* name) const { return scratch.file (name).getFullPathName().toStdString(); }

        static lirovan::Engine::Voice voiceIn (const juce::File& json)
        {
            const auto parsed = juce::JSON::parse (json.loadFileAsString());
            lirovan::Engine::Voice v {};
            const auto* list = parsed.getProperty ("voice", {}).getArray();
            EXPECT_NE (list, nullptr);
            if (list != nullptr && list->size() == lirovan::Engine::voiceSize)
                for (int i = 0; i < lirovan::Engine::voiceSize; ++i)
                    v[(size_t) i] = (float) (double) list->getReference (i);
            return v;
        }
    };
}

TEST_F (LearnFirst, TheCorrectionIsInForceFromTheFirstSample)
{
    // In one pass the correction fades in only after a second of voice: the
    // first half second comes out as it went in. Learned first, it does not.
    const int length = 6 * 48000;
    writeAudio (scratch.file ("in.wav"), 2, length, 32, [] (int c, int i) { return voiceLike (c, i); });

    for (const bool first : { false, true })
    {
        std::vector<std::string> args { path ("in.wav"), path ("out.wav") };
        if (first)
            args.insert (args.begin(), "--learn-first");
        const auto result = runTool (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.out.find ("voice learned from") != std::string::npos, first) << result.out;

        const auto in = readAudio (scratch.file ("in.wav"));
        const auto out = readAudio (scratch.file ("out.wav"));
        const float change = maxDifference (in.samples, out.samples, 0, 0, 24000);
        if (first)
            EXPECT_GT (change, 1.0e-3f);
        else
            EXPECT_LT (change, 1.0e-5f);
    }
}

TEST_F (LearnFirst, ThePlugInGetsExactlyTheVoiceTheAnalysisLearns)
{
    // Two short recordings of the voice, learned from; the render's own
    // input is silence, which the plug-in never learns from, so the voice it
    // ends with is the one it was given.
    const int length = 4 * 48000;
    writeAudio (scratch.file ("a.wav"), 2, length, 24, [] (int c, int i) { return voiceLike (c, i); });
    writeAudio (
        scratch.file ("b.flac"), 1, length, 16, [] (int, int i) { return 0.5f * voiceLike (1, i, 44100.0); }, 44100.0);
    writeAudio (scratch.file ("silence.wav"), 2, 48000, 16, [] (int, int) { return 0.0f; });

    lirovan::VoiceAnalysis analysis;
    for (const char* name : { "a.wav", "b.flac" })
    {
        const auto audio = readAudio (scratch.file (name));
        analysis.beginRecording (audio.sampleRate, audio.samples.getNumChannels());
        const float* pointers[2] { audio.samples.getReadPointer (0), audio.samples.getReadPointer (audio.samples.getNumChannels() - 1) };
        analysis.add (pointers, audio.samples.getNumSamples());
        analysis.endRecording();
    }
    const auto expected = analysis.voice();
    ASSERT_GT (expected[lirovan::Engine::numBands], 100.0f);

    auto result = runTool ({ "--learn-from", path ("a.wav"), "--learn-from", path ("b.flac"), "--voice-json", path ("learned.json"),
                             path ("silence.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    auto learned = voiceIn (scratch.file ("learned.json"));
    EXPECT_EQ (std::memcmp (learned.data(), expected.data(), sizeof (expected)), 0);

    // The profile read back gives the same voice again.
    result = runTool ({ "--voice-in", path ("learned.json"), "--voice-json", path ("again.json"), path ("silence.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    learned = voiceIn (scratch.file ("again.json"));
    EXPECT_EQ (std::memcmp (learned.data(), expected.data(), sizeof (expected)), 0);

    // Bad profiles and a contradiction.
    scratch.file ("short.json").replaceWithText ("{\"voice\": [1, 2, 3]}");
    scratch.file ("nan.json").replaceWithText ("{\"voice\": [" + juce::String::repeatedString ("-40, ", 46) + "\"many\"]}");
    struct Case
    {
        std::vector<std::string> args;
        int exit;
        const char* mentions;
    };
    const Case cases[] {
        { { "--voice-in", path ("short.json") }, 1, "a list of 47 numbers" },
        { { "--voice-in", path ("nan.json") }, 1, "frame count must be a number" },
        { { "--voice-in", path ("missing.json") }, 1, "no such voice file" },
        { { "--voice-in", path ("learned.json"), "--learn-first" }, 2, "cannot be combined" },
        { { "--learn-from", path ("silence.wav"), "--state-out", path ("silence.wav") }, 1, "overwrite the input" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.insert (args.end(), { path ("silence.wav"), path ("bad-out.wav") });
        result = runTool (args);
        EXPECT_EQ (result.exitCode, c.exit) << c.mentions << ": " << result.err;
        EXPECT_NE (result.err.find (c.mentions), std::string::npos) << result.err;
        EXPECT_FALSE (scratch.file ("bad-out.wav").exists());
    }
}
