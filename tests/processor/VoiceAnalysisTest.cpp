// Learning a voice from whole recordings, against what the plug-in learns
// in real time.

#include "VoiceAnalysis.h"
#include "PluginProcessor.h"
#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using lirovan::Engine;
using lirovan::VoiceAnalysis;

namespace
{
    using Colour = std::array<float, 4>; // partials at 200, 400, 800 and 1600 Hz

    // Energy falls octave by octave here, so the 200 and 400 Hz partials dominate. The bright
    // colour below puts most of its energy at 800 and 1600 Hz instead, so voices learned from the
    // two are several dB apart.
    const Colour warm { 0.5f, 0.3f, 0.15f, 0.05f };
    const Colour bright { 0.1f, 0.2f, 0.4f, 0.3f };

    // Syllables of a voice-like tone (0.25 s on, 0.1 s nearly off) over a
    // little noise, different per channel.
    juce::AudioBuffer<float> recording (double rate, int channels, double seconds, const Colour& colour, unsigned seed)
    {
        // The length is truncated to whole samples; for example, 9 s at 48000 Hz gives 432000
        // samples per channel.
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> b (channels, n);
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 0.001f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                // Time in seconds. The 0.35 s cycle is loud for its first 0.25 s and 50 times
                // quieter (about 34 dB) for the last 0.1 s; for example, s = 0.30 falls in the
                // quiet part because fmod gives 0.30, which is not below 0.25.
                const double s = i / rate;
                const double envelope = std::fmod (s, 0.35) < 0.25 ? 0.1 : 0.002;
                double x = 0.0;
                // Partial k sits at 200 * 2^k Hz (200, 400, 800, 1600). The phase offset of c
                // radians makes each channel's waveform different.
                for (int k = 0; k < 4; ++k)
                    x += colour[(size_t) k] * std::sin (2.0 * M_PI * 200.0 * (1 << k) * s + c);
                // The noise is added after the envelope, so the quiet parts still hold noise. One
                // fixed-seed generator feeds every channel in turn, which gives each channel
                // different but reproducible noise.
                b.setSample (c, i, (float) (envelope * x) + noise (random));
            }
        return b;
    }

    // The default 3001-sample chunk lines up with neither the plug-in's 512-sample blocks nor a
    // power of two, and the last chunk is shorter, so results cannot depend on chunks matching the
    // analysis's framing.
    void analyse (VoiceAnalysis& analysis, const juce::AudioBuffer<float>& audio, double rate, int chunk = 3001)
    {
        analysis.beginRecording (rate, audio.getNumChannels());
        for (int i = 0; i < audio.getNumSamples(); i += chunk)
        {
            const int n = std::min (chunk, audio.getNumSamples() - i);
            // add always receives two pointers. For mono audio both point at channel 0; for stereo
            // they point at channels 0 and 1.
            const float* pointers[2] { audio.getReadPointer (0, i), audio.getReadPointer (audio.getNumChannels() - 1, i) };
            analysis.add (pointers, n);
        }
        // Every call closes its recording. Calling analyse again on the same object starts another
        // recording, whose frames are pooled with the earlier ones.
        analysis.endRecording();
    }

    // A fresh analysis over one recording: the voice learned from the whole file.
    Engine::Voice learnedWhole (const juce::AudioBuffer<float>& audio, double rate)
    {
        VoiceAnalysis analysis;
        analyse (analysis, audio, rate);
        return analysis.voice();
    }

    // The plug-in (in process, default settings) over the recording and the
    // 4096 samples of silence a render adds; its engine's voice at the end.
    Engine::Voice learnedInRealTime (const juce::AudioBuffer<float>& audio, double rate)
    {
        LirovanAudioProcessor processor;
        const auto set = audio.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        // The buses are made to match the recording, mono or stereo; a refused layout is recorded
        // as a failure, but the run goes on.
        EXPECT_TRUE (processor.setBusesLayout ({ { set }, { set } }));
        processor.prepareToPlay (rate, 512);

        juce::AudioBuffer<float> block (audio.getNumChannels(), 512);
        juce::MidiBuffer midi;
        // The latency is added as extra samples so that the last frames of the recording pass
        // through the engine before its voice is read. For example, 9 s at 48 kHz is 432000
        // samples plus Engine::latencySamples.
        const int total = audio.getNumSamples() + Engine::latencySamples;
        for (int i = 0; i < total; i += 512)
        {
            const int n = std::min (512, total - i);
            block.clear();
            // Only the part of the recording still left is copied. Past its end the cleared block
            // stays silent, and a block straddling the end is silent after min (n, remaining)
            // samples.
            for (int c = 0; c < audio.getNumChannels(); ++c)
                if (i < audio.getNumSamples())
                    block.copyFrom (c, 0, audio, c, i, std::min (n, audio.getNumSamples() - i));
            // The view reuses the block's channel pointers with n samples, so a shorter last block
            // reaches processBlock at its true length instead of as 512 samples.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
            processor.processBlock (view, midi);
        }

        // Engine::Voice holds numBands levels followed by the count of learned frames at index
        // numBands; this rebuilds it from the engine's fields in that layout.
        Engine::Voice v {};
        for (int b = 0; b < Engine::numBands; ++b)
            v[(size_t) b] = processor.engine.bandLevel[(size_t) b];
        v[Engine::numBands] = processor.engine.learnedFrames;
        return v;
    }
}

// The recordings' voiced time stays under 12 s: 0.25 of every 0.35 s is loud, so 9 s gives about
// 6.4 voiced seconds, 10 s about 7.1 and 4 s about 2.9. Below that bound, learning offline and
// learning in real time must agree bit for bit.
TEST (VoiceAnalysis, BelowTwelveVoicedSecondsItIsTheVoiceThePlugInLearns)
{
    ScopedSettingsFolder settings;
    struct Case
    {
        double rate;
        int channels;
        double seconds;
    };
    for (const auto& c : { Case { 48000.0, 2, 9.0 }, Case { 44100.0, 1, 10.0 }, Case { 96000.0, 2, 4.0 } })
    {
        const auto audio = recording (c.rate, c.channels, c.seconds, warm, 7);
        const auto whole = learnedWhole (audio, c.rate);
        const auto realTime = learnedInRealTime (audio, c.rate);

        // The voiced frame count must be above 100 and below the number of hops in 12 s at that
        // rate.
        EXPECT_GT (whole[Engine::numBands], 100.0f) << c.rate;
        EXPECT_LT (whole[Engine::numBands], 12.0f * (float) c.rate / Engine::hopSize) << c.rate;
        // memcmp demands bitwise equality of every band level and the count, not just closeness.
        EXPECT_EQ (std::memcmp (whole.data(), realTime.data(), sizeof (whole)), 0) << c.rate << " Hz";
        EXPECT_EQ (whole[20], realTime[20]);
    }
}

// Each 20 s half holds about 14.3 voiced seconds, so either half alone passes the 12 s bound, and
// the pair holds about 28.6 s.
TEST (VoiceAnalysis, HalvesOfDifferentColourGiveTheMeanOfTheirVoices)
{
    ScopedSettingsFolder settings;
    const double rate = 48000.0;
    const auto first = recording (rate, 1, 20.0, warm, 1);
    const auto second = recording (rate, 1, 20.0, bright, 2);

    juce::AudioBuffer<float> both (1, first.getNumSamples() + second.getNumSamples());
    both.copyFrom (0, 0, first, 0, 0, first.getNumSamples());
    both.copyFrom (0, first.getNumSamples(), second, 0, 0, second.getNumSamples());

    const auto a = learnedWhole (first, rate);
    const auto b = learnedWhole (second, rate);
    const auto whole = learnedWhole (both, rate);
    const auto realTime = learnedInRealTime (both, rate);

    float worst = 0.0f, realTimeWorst = 0.0f;
    for (int band = 0; band < Engine::numBands; ++band)
    {
        const float mean = 0.5f * (a[(size_t) band] + b[(size_t) band]);
        worst = std::max (worst, std::abs (whole[(size_t) band] - mean));
        realTimeWorst = std::max (realTimeWorst, std::abs (realTime[(size_t) band] - mean));
    }
    EXPECT_LT (worst, 0.5f);
    // The real-time learning has forgotten the first half: the two colours
    // are several dB apart, and it sits near the second.
    EXPECT_GT (realTimeWorst, 2.0f);
    // The count of the joined recording must be within 4 frames of the sum of the halves' counts,
    // which leaves room for frames near the join that hold parts of both halves.
    EXPECT_NEAR (whole[Engine::numBands], a[Engine::numBands] + b[Engine::numBands], 4.0f);
}

// The recordings differ in rate, channel count and colour. The pooled analysis uses chunks of 700
// and 4096, while a and b use the default 3001, so the equal counts also show that chunk size does
// not change what is counted.
TEST (VoiceAnalysis, SeveralRecordingsPoolTheirVoicedFrames)
{
    const auto one = recording (48000.0, 2, 6.0, warm, 3);
    const auto two = recording (44100.0, 1, 25.0, bright, 4);

    VoiceAnalysis a, b, together;
    analyse (a, one, 48000.0);
    analyse (b, two, 44100.0);
    analyse (together, one, 48000.0, 700);
    analyse (together, two, 44100.0, 4096);

    const auto va = a.voice(), vb = b.voice(), v = together.voice();
    EXPECT_EQ (together.voicedFrames(), a.voicedFrames() + b.voicedFrames());
    EXPECT_EQ (v[Engine::numBands], (float) together.voicedFrames());
    EXPECT_NEAR (together.voicedSeconds(), a.voicedSeconds() + b.voicedSeconds(), 1e-9);

    // Pooled levels are the frame-weighted mean. For example, 100 frames at -40 and 300 frames at
    // -50 give (100 * -40 + 300 * -50) / 400 = -47.5.
    const double na = (double) a.voicedFrames(), nb = (double) b.voicedFrames();
    for (int band = 0; band < Engine::numBands; ++band)
        EXPECT_NEAR (v[(size_t) band], (na * va[(size_t) band] + nb * vb[(size_t) band]) / (na + nb), 1e-3) << band;

    // Nothing learned from silence.
    VoiceAnalysis quiet;
    // One second of digital zeros: no voiced frames are counted, and band 10 reads -100.
    juce::AudioBuffer<float> silence (1, 48000);
    silence.clear();
    analyse (quiet, silence, 48000.0);
    EXPECT_EQ (quiet.voice()[Engine::numBands], 0.0f);
    EXPECT_EQ (quiet.voice()[10], -100.0f);
}
