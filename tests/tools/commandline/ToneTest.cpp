// The tone set from the command line: the hosted plug-in tilts what it
// renders, in either mode, and keeps the setting in its state.

#include "RenderToolSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace rendertest;

namespace
{
    constexpr double rate = 48000.0;
    constexpr double lowProbe = 60.0, highProbe = 14000.0; // below and above the evened bands

    // The voice with a quiet tone below and above the bands it is evened in.
    float voiceWithProbes (int channel, int i)
    {
        const double t = i / rate;
        const double probes = 0.01 * std::sin (2.0 * M_PI * lowProbe * t) + 0.01 * std::sin (2.0 * M_PI * highProbe * t);
        return voiceLike (channel, i) + (float) probes;
    }

    // The level (dB) of one frequency in channel 0 over [start, start + n),
    // Hann-windowed so that the voice's harmonics stay out of it.
    double levelAt (const juce::AudioBuffer<float>& audio, double frequency, int start, int n)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / n);
            sum += w * audio.getSample (0, start + i) * std::polar (1.0, -2.0 * M_PI * frequency * (start + i) / rate);
        }
        return 20.0 * std::log10 (std::abs (sum));
    }

    struct Tone : ::testing::Test
    {
        ScratchFolder scratch;
        std::string path (const char* name) const { return scratch.file (name).getFullPathName().toStdString(); }
    };
}

TEST_F (Tone, SetFromTheCommandLineItTiltsTheRenderInEitherMode)
{
    const int length = 5 * (int) rate;
    writeAudio (scratch.file ("in.wav"), 1, length, 32, voiceWithProbes);

    const auto render = [&] (const char* tone, bool live) {
        const auto result = runTool ({ "--learn-first", "--set", "amount=100", "--set", std::string ("tone=") + tone, "--set",
                                       live ? "live=1" : "live=0", path ("in.wav"), path ("out.wav") });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return readAudio (scratch.file ("out.wav")).samples;
    };

    struct Case
    {
        const char* tone;
        double expected; // dB at the high probe; the low one moves the other way
        bool live;
    };
    const Case cases[] { { "6", 6.0, false }, { "-6", -6.0, false }, { "3", 3.0, true }, { "-6", -6.0, true } };

    for (const bool live : { false, true })
    {
        const auto neutral = render ("0", live);
        for (const auto& c : cases)
        {
            if (c.live != live)
                continue;
            const auto tilted = render (c.tone, live);
            const int start = (int) rate, n = 3 * (int) rate;
            const auto change = [&] (double f) { return levelAt (tilted, f, start, n) - levelAt (neutral, f, start, n); };
            const auto label = std::string ("tone ") + c.tone + (live ? ", live" : "");
            EXPECT_NEAR (change (highProbe), c.expected, 0.2) << label;
            EXPECT_NEAR (change (lowProbe), -c.expected, 0.2) << label;
        }
    }
}

TEST_F (Tone, IsKeptInTheStateAndRefusedOutsideItsRange)
{
    writeAudio (scratch.file ("in.wav"), 1, 24000, 32, [] (int c, int i) { return voiceLike (c, i); });

    const auto saved = runTool ({ "--set", "tone=-2.5", "--state-out", path ("state.bin"), path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (saved.exitCode, 0) << saved.err;
    juce::MemoryBlock state;
    ASSERT_TRUE (scratch.file ("state.bin").loadFileAsData (state));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    double tone = -999.0;
    for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
        if (p->getStringAttribute ("id") == "tone")
            tone = p->getDoubleAttribute ("value");
    EXPECT_NEAR (tone, -2.5, 1e-4);

    for (const char* value : { "tone=6.5", "tone=-7" })
    {
        const auto refused = runTool ({ "--set", value, path ("in.wav"), path ("refused.wav") });
        EXPECT_NE (refused.exitCode, 0) << value;
        EXPECT_NE (refused.err.find ("out of range (-6 to 6 dB)"), std::string::npos) << value << ": " << refused.err;
        EXPECT_FALSE (scratch.file ("refused.wav").exists()) << value;
    }
}
