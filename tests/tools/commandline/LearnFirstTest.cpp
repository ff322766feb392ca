// Learning the voice ahead of the render (--learn-first, --learn-from) and
// giving it (--voice-in), through the built tool and the hosted plug-in.

#include "RenderToolSupport.h"

#include "VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <unistd.h>

using namespace rendertest;

namespace
{
    // The fixture pairs a scratch folder with a path helper and a reader for the voice array that
    // --voice-json writes.
    struct LearnFirst : ::testing::Test
    {
        ScratchFolder scratch;
        std::string path (const char* name) const { return scratch.file (name).getFullPathName().toStdString(); }

        // Returns an all-zero voice unless the file holds a "voice" list of exactly voiceSize
        // entries; a missing list is recorded as a failure, but the test goes on.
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

    // Runs the same render twice, without and then with --learn-first, writing the same output
    // each time.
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
        // 24000 samples is the first half second at 48 kHz, on channel 0 only.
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
    // a.wav is stereo at 48 kHz; b.flac is mono at 44.1 kHz and half the level; the render input
    // is one second of silence.
    writeAudio (scratch.file ("a.wav"), 2, length, 24, [] (int c, int i) { return voiceLike (c, i); });
    writeAudio (
        scratch.file ("b.flac"), 1, length, 16, [] (int, int i) { return 0.5f * voiceLike (1, i, 44100.0); }, 44100.0);
    writeAudio (scratch.file ("silence.wav"), 2, 48000, 16, [] (int, int) { return 0.0f; });

    lirovan::VoiceAnalysis analysis;
    // Each file is learned as a recording of its own, in the order the tool is given them.
    for (const char* name : { "a.wav", "b.flac" })
    {
        const auto audio = readAudio (scratch.file (name));
        analysis.beginRecording (audio.sampleRate, audio.samples.getNumChannels());
        // The first and last channels; for mono both pointers name the same channel.
        const float* pointers[2] { audio.samples.getReadPointer (0), audio.samples.getReadPointer (audio.samples.getNumChannels() - 1) };
        analysis.add (pointers, audio.samples.getNumSamples());
        analysis.endRecording();
    }
    // The levels exactly; the count as the same seconds of voice in frames
    // at 48 kHz (those of the 44.1 kHz recording are longer).
    auto expected = analysis.voice();
    // Entry numBands holds a frame count rather than a band level; more than 100 frames shows real
    // voice was learned.
    ASSERT_GT (expected[lirovan::Engine::numBands], 100.0f);
    const auto learnedFrames = expected[lirovan::Engine::numBands];
    // The count is redone at the render's 48 kHz. The inequality below proves the recount differs,
    // so an unconverted count would fail.
    expected[lirovan::Engine::numBands] = (float) (analysis.voicedSeconds() * 48000.0 / lirovan::Engine::hopSize);
    ASSERT_NE (expected[lirovan::Engine::numBands], learnedFrames);
    // The band levels must match bit for bit; the last entry only within 1e-4.
    const auto expectSame = [&] (const lirovan::Engine::Voice& voice) {
        EXPECT_EQ (std::memcmp (voice.data(), expected.data(), lirovan::Engine::numBands * sizeof (float)), 0);
        EXPECT_NEAR (voice.back(), expected.back(), 1e-4f);
    };

    auto result = runTool ({ "--learn-from", path ("a.wav"), "--learn-from", path ("b.flac"), "--voice-json", path ("learned.json"),
                             path ("silence.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    expectSame (voiceIn (scratch.file ("learned.json")));

    // The profile read back gives the same voice again; said to be counted
    // at 96 kHz, its frames are half as many at 48 kHz.
    result = runTool ({ "--voice-in", path ("learned.json"), "--voice-json", path ("again.json"), path ("silence.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    expectSame (voiceIn (scratch.file ("again.json")));

    const auto profile = scratch.file ("learned.json").loadFileAsString();
    // The rate is rewritten by plain text replacement, which only works while the profile holds
    // this exact spelling.
    ASSERT_TRUE (profile.contains ("\"rate\": 48000,"));
    scratch.file ("at96.json").replaceWithText (profile.replace ("\"rate\": 48000,", "\"rate\": 96000,"));
    result = runTool ({ "--voice-in", path ("at96.json"), "--voice-json", path ("again.json"), path ("silence.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NEAR (voiceIn (scratch.file ("again.json")).back(), expected.back() / 2.0f, 1e-4f);

    // Bad profiles and a contradiction.
    scratch.file ("short.json").replaceWithText ("{\"voice\": [1, 2, 3]}");
    // Both files hold 47 entries: here the last is a string, and in rate.json the last is a number
    // but the rate is 1000.
    scratch.file ("nan.json").replaceWithText ("{\"voice\": [" + juce::String::repeatedString ("-40, ", 46) + "\"many\"]}");
    scratch.file ("rate.json").replaceWithText ("{\"voice\": [" + juce::String::repeatedString ("-40, ", 46) + "100], \"rate\": 1000}");
    struct Case
    {
        std::vector<std::string> args;
        int exit;
        const char* mentions;
    };
    // Bad files exit with 1; the contradictory options exit with 2. The last case names the input
    // as the state output.
    const Case cases[] {
        { { "--voice-in", path ("short.json") }, 1, "a list of 47 numbers" },
        { { "--voice-in", path ("nan.json") }, 1, "expected a number" },
        { { "--voice-in", path ("rate.json") }, 1, "\"rate\" must be the sample rate" },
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
        // A rejected run must not create the output at all.
        EXPECT_FALSE (scratch.file ("bad-out.wav").exists());
    }
}

TEST_F (LearnFirst, LiveModeStartsWithTheCorrectionStudioModeHas)
{
    // A voice with a resonance around 2.4 kHz. Given ahead, learned ahead or
    // restored, its correction is in force from the first sample in live
    // mode as in studio mode: the 2.2-2.9 kHz band of the first 2048 output
    // samples comes out at the same level in both.
    constexpr double rate = 48000.0;
    const int length = 4 * 48000;
    const auto resonant = [] (int, int i) {
        // The fundamental wobbles ±3% around 140 Hz at 0.7 Hz. The phase is the integral of 2π·f0,
        // so every harmonic k·phase follows the same wobble.
        const double f0 = 140.0 * (1.0 + 0.03 * std::sin (2.0 * M_PI * 0.7 * i / rate));
        const double phase = 2.0 * M_PI * 140.0 * i / rate + 0.03 * 140.0 / 0.7 * (1.0 - std::cos (2.0 * M_PI * 0.7 * i / rate));
        double x = 0.0;
        for (int k = 1; k * f0 < 10000.0; ++k)
        {
            // Harmonics near 2400 Hz are boosted by a Gaussian 250 Hz wide, up to 6 times right at
            // 2400, on top of the 1/k fall-off; only harmonics below 10 kHz are summed.
            const double peak = 1.0 + 5.0 * std::exp (-std::pow ((k * f0 - 2400.0) / 250.0, 2.0));
            x += peak / k * std::sin (k * phase);
        }
        return (float) (0.04 * x);
    };
    writeAudio (scratch.file ("in.wav"), 2, length, 32, resonant);

    // This first render saves the learned voice and the plug-in state for the later starts.
    auto result = runTool ({ "--learn-first", "--set", "amount=100", "--voice-json", path ("voice.json"), "--state-out",
                             path ("state.bin"), path ("in.wav"), path ("learned.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The band's level in the first 2048 samples, Hann-windowed.
    const auto bandDb = [] (const juce::AudioBuffer<float>& audio) {
        // Bins run from 2200·2048/48000 = 93.87, truncated to 93, up to 123.73, truncated to 123;
        // each bin is 23.4 Hz wide, covering about 2180-2883 Hz.
        constexpr int n = 2048;
        double power = 0.0;
        for (int k = (int) (2200.0 * n / rate); k <= (int) (2900.0 * n / rate); ++k)
        {
            std::complex<double> sum;
            for (int i = 0; i < n; ++i)
            {
                const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / n);
                // A direct DFT of channel 0, bin by bin.
                sum += w * audio.getSample (0, i) * std::polar (1.0, -2.0 * M_PI * k * i / n);
            }
            power += std::norm (sum);
        }
        // The tiny offset keeps the logarithm finite for silent output.
        return 10.0 * std::log10 (power + 1.0e-30);
    };
    const double input = bandDb (readAudio (scratch.file ("in.wav")).samples);

    // The three ways to start with a voice: a given profile, learning ahead, and restored plug-in
    // state.
    const std::vector<std::vector<std::string>> starts { { "--voice-in", path ("voice.json") },
                                                         { "--learn-first" },
                                                         { "--state-in", path ("state.bin") } };
    for (const auto& start : starts)
    {
        SCOPED_TRACE (start[0]);
        double level[2] {};
        for (const int live : { 0, 1 })
        {
            auto args = start;
            args.insert (args.end(), { "--set", "amount=100", "--set", "live=" + std::to_string (live), path ("in.wav"), path ("out.wav") });
            result = runTool (args);
            ASSERT_EQ (result.exitCode, 0) << result.err;
            level[live] = bandDb (readAudio (scratch.file ("out.wav")).samples);
        }
        std::printf ("%s: the band at the start %.2f dB in studio mode, %.2f dB in live mode\n", start[0].c_str(),
                     level[0] - input, level[1] - input);
        // Studio mode must cut the band by more than 3 dB, and live mode must land within 0.5 dB
        // of studio mode.
        EXPECT_LT (level[0] - input, -3.0) << "a correction to apply";
        EXPECT_NEAR (level[1], level[0], 0.5);
    }
}

TEST_F (LearnFirst, ARecordingGivenTwiceIsHeardOnce)
{
    writeAudio (scratch.file ("a.wav"), 1, 3 * 48000, 24, [] (int c, int i) { return voiceLike (c, i); });
    writeAudio (scratch.file ("silence.wav"), 1, 48000, 16, [] (int, int) { return 0.0f; });
    // The link names the same file by another path, which the tool should treat as one recording.
    ASSERT_EQ (symlink (path ("a.wav").c_str(), path ("a-link.wav").c_str()), 0);

    // What was learned, as the summary and --voice-json tell it.
    const auto learned = [&] (std::vector<std::string> args) {
        args.insert (args.end(), { "--voice-json", path ("v.json"), path ("out.wav") });
        const auto result = runTool (args);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        // The result combines 30 characters of the summary with the whole JSON, so two runs
        // compare equal only if both the count and the learned voice agree.
        const auto at = result.out.find ("voice learned from");
        return (at == std::string::npos ? std::string ("nothing learned") : result.out.substr (at, 30))
            + scratch.file ("v.json").loadFileAsString().toStdString();
    };

    const auto once = learned ({ "--learn-from", path ("a.wav"), path ("silence.wav") });
    // The file given three times, once through the link, must learn exactly what one mention does.
    EXPECT_EQ (learned ({ "--learn-from", path ("a.wav"), "--learn-from", path ("a-link.wav"), "--learn-from", path ("a.wav"),
                          path ("silence.wav") }),
               once);

    const auto first = learned ({ "--learn-first", path ("a.wav") });
    // With --learn-first, the render input is learned too; the linked copy named with --learn-from
    // must not be counted a second time.
    EXPECT_EQ (learned ({ "--learn-first", "--learn-from", path ("a-link.wav"), path ("a.wav") }), first);
}
