// Hostile audio straight into the processor: NaN, infinities, denormals,
// full-scale square waves, DC, and an hour of silence. The output must be
// finite again once the bad samples have left the analysis window, the
// learned voice and the gain match must survive. (What bad input costs is
// printed here and measured in benchmarks/processor/DenormalBenchmark.cpp.)

#include "TortureSupport.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>
#include <cstring>

using namespace torture;

namespace
{
    using VoiceArray = lirovan::Engine::Voice;
    constexpr double rate = 48000.0;
    // Bad samples reach the output through the frames that analysed them: up
    // to two windows after the last one, plus an 8 ms bypass fade.
    constexpr std::int64_t recoverySamples = 2 * latency + 384;

    enum class Bad { nan, positiveInfinity, negativeInfinity, denormal, square, dc, singleNaN };

    struct Case
    {
        const char* name;
        Bad kind;
    };

    const Case cases[] = {
        { "NaN", Bad::nan },
        { "PlusInfinity", Bad::positiveInfinity },
        { "MinusInfinity", Bad::negativeInfinity },
        { "Denormals", Bad::denormal },
        { "FullScaleSquare", Bad::square },
        { "DC", Bad::dc },
        { "OneNaNInTheVoice", Bad::singleNaN },
    };

    void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

    // Whether the bad input may change what the engine has learned: a
    // square wave and DC are loud, low signals the engine may take for
    // voice; the others must not touch it.
    bool leavesTheVoiceAlone (Bad kind) { return kind != Bad::square && kind != Bad::dc && kind != Bad::singleNaN; }

    float badSample (Bad kind, std::int64_t i)
    {
        switch (kind)
        {
            case Bad::nan:              return std::numeric_limits<float>::quiet_NaN();
            case Bad::positiveInfinity: return std::numeric_limits<float>::infinity();
            case Bad::negativeInfinity: return -std::numeric_limits<float>::infinity();
            case Bad::denormal:         return (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() * (float) (1 + i % 1000);
            case Bad::square:           return (i / 240) % 2 == 0 ? 1.0f : -1.0f; // 100 Hz
            case Bad::dc:               return 1.0f;
            case Bad::singleNaN:        return std::numeric_limits<float>::quiet_NaN();
        }
        return 0.0f;
    }

    VoiceArray publishedVoiceOf (const LirovanAudioProcessor& p)
    {
        VoiceArray v {};
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = p.engine.publishedVoice[i].load();
        return v;
    }

    // Drives the processor block by block and keeps the output honest.
    class Driver
    {
    public:
        explicit Driver (LirovanAudioProcessor& p, int channels, int blockSize)
            : processor (p), buffer (channels, blockSize), voice (rate, 77) {}

        // Plays `seconds` of what `source` makes; returns the wall time taken
        // by processBlock alone, in seconds.
        template <typename Source>
        double play (double seconds, Source&& source)
        {
            double busy = 0.0;
            const int n = buffer.getNumSamples();
            for (std::int64_t done = 0; done < (std::int64_t) (seconds * rate); done += n)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float x = source (position + i);
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        buffer.setSample (c, i, x);
                }
                const auto start = std::chrono::steady_clock::now();
                processor.processBlock (buffer, midi);
                busy += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                check.scan (buffer, buffer.getNumChannels(), n, position);
                position += n;
            }
            return busy;
        }

        double playVoice (double seconds) { return play (seconds, [this] (std::int64_t) { return voice.next(); }); }
        double playSilence (double seconds) { return play (seconds, [] (std::int64_t) { return 0.0f; }); }

        LirovanAudioProcessor& processor;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        Talker voice;
        OutputCheck check;
        std::int64_t position = 0;
    };

    void setPlain (LirovanAudioProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // Every case in studio mode and in live mode.
    using CaseInMode = std::tuple<Case, bool>;
    class BadAudio : public testing::TestWithParam<CaseInMode>
    {};

    std::string nameOf (const testing::TestParamInfo<CaseInMode>& c)
    {
        return std::string (std::get<0> (c.param).name) + (std::get<1> (c.param) ? "_live" : "");
    }
}

TEST_P (BadAudio, OutputRecoversAndTheVoiceAndGainMatchSurvive)
{
    const auto& [badCase, live] = GetParam();
    const auto kind = badCase.kind;
    LirovanAudioProcessor processor;
    setPlain (processor, "live", live ? 1.0f : 0.0f);
    processor.prepareToPlay (rate, 1024);
    setPlain (processor, "amount", 100.0f);
    setPlain (processor, "gainMatch", 1.0f);

    Driver driver (processor, 2, 1024);
    const double voiceSeconds = driver.playVoice (8.0);
    ASSERT_GT (publishedVoiceOf (processor).back(), 100.0f) << "the voice must have been learned";
    ASSERT_NE (processor.io.matchReadout.load(), 0.0f) << "gain match must be working";

    std::int64_t lastBad = 0;
    double badSeconds = 0.0;
    if (kind == Bad::singleNaN)
    {
        lastBad = driver.position + 5000;
        badSeconds = driver.play (1.0, [&] (std::int64_t i) { return i == lastBad ? badSample (kind, i) : driver.voice.next(); });
    }
    else
    {
        // Silence first, so that what is learned and matched is settled
        // before the bad second starts.
        driver.playSilence (1.0);
        const auto voiceBefore = publishedVoiceOf (processor);
        const float matchBefore = processor.io.matchReadout.load();

        const auto start = driver.position;
        badSeconds = driver.play (1.0, [kind, start] (std::int64_t i) { return badSample (kind, i - start); });
        lastBad = driver.position - 1;
        driver.playSilence (1.0);

        const auto voiceAfter = publishedVoiceOf (processor);
        const float matchAfter = processor.io.matchReadout.load();
        if (leavesTheVoiceAlone (kind))
        {
            EXPECT_EQ (std::memcmp (voiceAfter.data(), voiceBefore.data(), sizeof (float) * voiceBefore.size()), 0)
                << "the learned voice changed";
            EXPECT_EQ (matchAfter, matchBefore) << "the gain match moved";
        }
        for (float v : voiceAfter)
            EXPECT_TRUE (std::isfinite (v));
        EXPECT_TRUE (std::isfinite (matchAfter) && std::abs (matchAfter) <= 24.0f) << matchAfter;
    }

    // Back to the voice: everything works as before.
    driver.playVoice (3.0);
    EXPECT_TRUE (std::isfinite (processor.io.matchReadout.load()));
    EXPECT_GT (publishedVoiceOf (processor).back(), 100.0f);

    const auto& check = driver.check;
    if (check.nonFinite > 0)
    {
        EXPECT_LE (check.lastNonFinite, lastBad + recoverySamples)
            << "non-finite output " << check.lastNonFinite - lastBad << " samples after the last bad input";
    }
    if (kind != Bad::nan && kind != Bad::positiveInfinity && kind != Bad::negativeInfinity && kind != Bad::singleNaN)
    {
        EXPECT_EQ (check.nonFinite, 0);
    }
    EXPECT_EQ (check.denormal, 0);

    // Processing time per second of audio, bad input against voice: a
    // figure to read, not a check (it follows the machine's load).
    const double perSecondVoice = voiceSeconds / 8.0;
    std::printf ("%s: %.2f ms per second of voice, %.2f ms per second of bad input (x%.2f)\n", badCase.name,
                 perSecondVoice * 1000.0, badSeconds * 1000.0, badSeconds / perSecondVoice);
}

INSTANTIATE_TEST_SUITE_P (Torture, BadAudio, testing::Combine (testing::ValuesIn (cases), testing::Bool()), nameOf);

// An hour of digital silence after the voice has been learned (a long pause
// in a session): nothing learned or matched is lost, nothing but silence
// comes out, and the voice afterwards is handled as before.
TEST (LongSilence, AnHourChangesNothingLearned)
{
    LirovanAudioProcessor processor;
    processor.setPlayConfigDetails (1, 1, rate, 8192);
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (rate, 8192);
    setPlain (processor, "gainMatch", 1.0f);

    Driver driver (processor, 1, 8192);
    driver.playVoice (8.0);
    driver.playSilence (1.0);
    const auto voiceBefore = publishedVoiceOf (processor);
    const float matchBefore = processor.io.matchReadout.load();
    ASSERT_GT (voiceBefore.back(), 100.0f);

    const auto tailEnd = driver.position + 2 * latency;
    const auto started = std::chrono::steady_clock::now();
    double peakAfterTail = 0.0;
    const int n = driver.buffer.getNumSamples();
    for (std::int64_t done = 0; done < (std::int64_t) (3600.0 * rate); done += n)
    {
        driver.buffer.clear();
        processor.processBlock (driver.buffer, driver.midi);
        driver.check.scan (driver.buffer, 1, n, driver.position);
        if (driver.position >= tailEnd)
            peakAfterTail = std::max (peakAfterTail, (double) driver.buffer.getMagnitude (0, n));
        driver.position += n;
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("an hour of silence took %.1f s\n", seconds);

    EXPECT_EQ (peakAfterTail, 0.0);
    EXPECT_EQ (std::memcmp (publishedVoiceOf (processor).data(), voiceBefore.data(), sizeof (float) * voiceBefore.size()), 0);
    EXPECT_EQ (processor.io.matchReadout.load(), matchBefore);

    driver.playVoice (3.0);
    EXPECT_TRUE (driver.check.clean());
    EXPECT_GT (driver.check.peak, 0.01f);
    EXPECT_GT (processor.engine.publishedLevel.load(), -100.0f) << "the voice is heard again";
    EXPECT_GT (processor.engine.publishedWeight.load(), 0.99f);
}
