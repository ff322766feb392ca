// Live mode through the processor: the latency it reports and keeps, what it
// learns (the same as without it), how closely its filter follows the
// engine's gains, and switching between the modes while audio runs.

#include "PluginProcessor.h"
#include <juce_dsp/juce_dsp.h>
#include "ScopedSettingsFolder.h"
#include "Talker.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
    void setParameter (LirovanAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // A steady voice-like sound: harmonics of a slowly wavering 140 Hz with
    // a resonant peak near 2.4 kHz, most of its power low (so it is learned).
    struct SteadyResonantVoice
    {
        double rate;
        double phase = 0.0;
        long t = 0;

        float next()
        {
            const double f0 = 140.0 * (1.0 + 0.03 * std::sin (2.0 * M_PI * 0.7 * (double) t / rate));
            phase += 2.0 * M_PI * f0 / rate;
            if (phase > 2.0 * M_PI * 1000.0)
                phase -= 2.0 * M_PI * 1000.0;
            double x = 0.0;
            for (int k = 1; k * f0 < std::min (10000.0, 0.45 * rate); ++k)
            {
                const double f = k * f0;
                const double peak = 1.0 + 5.0 * std::exp (-std::pow ((f - 2400.0) / 250.0, 2.0));
                x += peak / k * std::sin (k * phase);
            }
            ++t;
            return (float) (0.04 * x);
        }

        void fill (juce::AudioBuffer<float>& b, int start, int n)
        {
            for (int i = start; i < start + n; ++i)
            {
                const float x = next();
                for (int c = 0; c < b.getNumChannels(); ++c)
                    b.setSample (c, i, x);
            }
        }
    };

    juce::MidiBuffer midi;

    // Runs the whole buffer through in blocks of the given sizes (cycled).
    void run (LirovanAudioProcessor& p, juce::AudioBuffer<float>& buffer, const std::vector<int>& sizes)
    {
        size_t next = 0;
        for (int start = 0; start < buffer.getNumSamples();)
        {
            const int n = std::min (sizes[next++ % sizes.size()], buffer.getNumSamples() - start);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            p.processBlock (block, midi);
            start += n;
        }
    }

    std::vector<int> randomSizes (unsigned seed)
    {
        std::minstd_rand random (seed);
        std::vector<int> sizes;
        for (int i = 0; i < 200; ++i)
            sizes.push_back (1 + (int) (random() % 1500));
        return sizes;
    }

    // Plays `seconds` of the talker, so a voice is learned and its correction
    // has moved all the way to its target.
    void learn (LirovanAudioProcessor& p, SteadyResonantVoice& talker, double seconds, int blockSize = 512)
    {
        juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), blockSize);
        for (long done = 0; done < (long) (seconds * talker.rate); done += blockSize)
        {
            talker.fill (buffer, 0, blockSize);
            p.processBlock (buffer, midi);
        }
    }

    // The state of an instance that learned the steady talker for six
    // seconds in studio mode at full amount, saved with live mode as given.
    juce::MemoryBlock learnedState (double rate, bool live)
    {
        LirovanAudioProcessor p;
        setParameter (p, "amount", 100.0f);
        p.prepareToPlay (rate, 512);
        SteadyResonantVoice talker { rate };
        learn (p, talker, 6.0);
        setParameter (p, "live", live ? 1.0f : 0.0f);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        return state;
    }

    void restore (LirovanAudioProcessor& p, const juce::MemoryBlock& state)
    {
        p.setStateInformation (state.getData(), (int) state.getSize());
    }

    class LiveMode : public ::testing::Test
    {
    protected:
        ScopedSettingsFolder settings;
    };
}

TEST_F (LiveMode, ReportsItsLatencyAndTheChangeOnTheMessageThread)
{
    LirovanAudioProcessor p;
    EXPECT_EQ (p.getLatencySamples(), 4096);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getLatencySamples(), 4096);

    struct Listener : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { changes += d.latencyChanged; }
    } listener;
    p.addListener (&listener);

    setParameter (p, "live", 1.0f);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (listener.changes, 1);
    setParameter (p, "live", 0.0f);
    EXPECT_EQ (p.getLatencySamples(), 4096);
    EXPECT_EQ (listener.changes, 2);

    // From another thread the change waits for the message thread (a timer
    // reports it); meanwhile the audio runs in the new mode all the same.
    std::thread ([&] { setParameter (p, "live", 1.0f); }).join();
    EXPECT_EQ (p.getLatencySamples(), 4096);
    EXPECT_EQ (listener.changes, 2);

    // A preparation reports the mode it finds.
    p.prepareToPlay (96000.0, 64);
    EXPECT_EQ (p.getLatencySamples(), 0);
    p.removeListener (&listener);
}

// With a learned correction at full amount and the high-pass up, an impulse
// comes out at exactly the reported latency: its largest sample there. At
// the rates hosts use, in both modes.
TEST_F (LiveMode, AnImpulseComesOutAtTheReportedLatency)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
        for (const bool live : { false, true })
        {
            SCOPED_TRACE (juce::String (rate) + (live ? " live" : " studio"));
            LirovanAudioProcessor p;
            setParameter (p, "amount", 100.0f);
            setParameter (p, "highpass", 120.0f);
            setParameter (p, "live", live ? 1.0f : 0.0f);
            p.prepareToPlay (rate, 512);
            SteadyResonantVoice talker { rate };
            learn (p, talker, 4.0);
            ASSERT_GT (p.engine.learnedFrames, 50.0f);

            // Silence long enough to empty the engine, then the impulse.
            juce::AudioBuffer<float> buffer (2, 16384 + 3 * 4096);
            buffer.clear();
            run (p, buffer, { 512 });
            buffer.clear();
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);
            run (p, buffer, { 333 });

            const int latency = p.getLatencySamples();
            EXPECT_EQ (latency, live ? 0 : 4096);
            const auto* out = buffer.getReadPointer (0);
            int peak = 0;
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (std::abs (out[i]) > std::abs (out[peak]))
                    peak = i;
            EXPECT_EQ (peak, latency);
            EXPECT_GT (std::abs (out[latency]), 0.1f);
        }
}

// Live mode changes what is applied, not what is learned: the same input
// gives the same voice to the bit, and the same gains and correction.
TEST_F (LiveMode, LearnsExactlyWhatStudioModeLearns)
{
    const auto learned = [] (bool live, std::vector<int> sizes) {
        LirovanAudioProcessor p;
        setParameter (p, "live", live ? 1.0f : 0.0f);
        p.prepareToPlay (44100.0, 1500);
        SteadyResonantVoice talker { 44100.0 };
        juce::AudioBuffer<float> buffer (2, 44100 * 5);
        talker.fill (buffer, 0, buffer.getNumSamples());
        run (p, buffer, sizes);
        std::vector<float> state (p.engine.bandLevel.begin(), p.engine.bandLevel.end());
        state.push_back (p.engine.learnedFrames);
        state.insert (state.end(), p.engine.currentGain.begin(), p.engine.currentGain.end());
        state.insert (state.end(), p.engine.binGain.begin(), p.engine.binGain.end());
        return state;
    };

    const auto studio = learned (false, { 512 });
    ASSERT_GT (studio[lirovan::Engine::numBands], 100.0f);
    for (const auto& sizes : { std::vector<int> { 512 }, randomSizes (3) })
    {
        const auto live = learned (true, sizes);
        ASSERT_EQ (live.size(), studio.size());
        EXPECT_EQ (std::memcmp (live.data(), studio.data(), studio.size() * sizeof (float)), 0);
    }
}

// The filter takes the engine's gains at the frame's own sample, so the
// live output does not depend on how the host cuts its blocks.
TEST_F (LiveMode, OutputDoesNotDependOnTheBlockSize)
{
    const auto render = [] (const std::vector<int>& sizes) {
        LirovanAudioProcessor p;
        setParameter (p, "live", 1.0f);
        setParameter (p, "amount", 100.0f);
        p.prepareToPlay (48000.0, 1500);
        SteadyResonantVoice talker { 48000.0 };
        juce::AudioBuffer<float> buffer (2, 48000 * 5);
        talker.fill (buffer, 0, buffer.getNumSamples());
        run (p, buffer, sizes);
        return buffer;
    };

    const auto reference = render ({ 512 });
    for (const auto& sizes : { std::vector<int> { 1 }, std::vector<int> { 64 }, randomSizes (9) })
    {
        const auto other = render (sizes);
        float worst = 0.0f;
        for (int i = 0; i < reference.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (reference.getSample (0, i) - other.getSample (0, i)));
        EXPECT_EQ (worst, 0.0f) << "first block " << sizes[0];
    }
}

// Through the processor, with a steady learned voice: the live path's
// magnitude response matches the engine's per-bin gains within 0.5 dB from
// 70 Hz to 12.7 kHz, at full amount, with the high-pass off and at corners
// across its range.
TEST_F (LiveMode, MagnitudeFollowsTheEnginesGains)
{
    constexpr int n = lirovan::RealTransform::size;
    for (const float corner : { 20.0f, 90.0f, 400.0f })
    {
        SCOPED_TRACE (juce::String (corner) + " Hz");
        LirovanAudioProcessor p;
        setParameter (p, "amount", 100.0f);
        setParameter (p, "highpass", corner);
        setParameter (p, "live", 1.0f);
        p.prepareToPlay (48000.0, 512);
        SteadyResonantVoice talker { 48000.0 };
        learn (p, talker, 12.0);

        // Silence until the filter has settled on the gains in force.
        juce::AudioBuffer<float> buffer (2, 16 * 4096);
        buffer.clear();
        run (p, buffer, { 512 });
        ASSERT_TRUE (p.live.isSettled());
        const std::vector<float> gains (p.engine.binGain.begin(), p.engine.binGain.end());

        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        run (p, buffer, { 512 });
        ASSERT_EQ (std::vector<float> (p.engine.binGain.begin(), p.engine.binGain.end()), gains) << "the gains moved";

        // The response between the engine's bins as well as on them: four
        // points per bin, against the gains interpolated in dB (the response
        // dies out well inside 4096 samples).
        constexpr int fine = 4 * n;
        juce::dsp::FFT fft (14);
        std::vector<float> data (2 * fine, 0.0f);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, data.begin());
        fft.performFrequencyOnlyForwardTransform (data.data());

        const auto db = [] (double g) { return 20.0 * std::log10 (std::max (g, 1.0e-12)); };
        double worst = 0.0, deepest = 0.0;
        for (int j = 0; j < fine / 2; ++j)
        {
            const int k = j / 4;
            const double f = j * 48000.0 / fine;
            if (f < 70.0 || f > 12700.0 || std::min (gains[(size_t) k], gains[(size_t) k + 1]) < 1.0e-3f)
                continue; // within 60 dB of the stop band's floor the curve is steep between bins
            const double x = (j % 4) / 4.0;
            const double expected = db (gains[(size_t) k]) * (1.0 - x) + db (gains[(size_t) k + 1]) * x;
            worst = std::max (worst, std::abs (db (data[(size_t) j]) - expected));
            deepest = std::min (deepest, db (gains[(size_t) k]));
        }
        std::printf ("corner %g Hz: largest deviation %.3f dB (gains down to %.1f dB)\n", corner, worst, deepest);
        EXPECT_LT (worst, 0.5);
        EXPECT_LT (deepest, -3.0) << "a correction to follow";
    }
}

// At every rate a host may run, live mode sounds like studio mode: quiet
// steady tones (below the voice gate, so the gains hold) through a studio
// instance and a live one given the same voice come out at the same level,
// within half a dB in the pass band and one dB in the high-pass's skirt, at
// points on and between the engine's bins.
TEST_F (LiveMode, TonesComeOutAtTheStudioLevelAtEveryRate)
{
    constexpr float corner = 200.0f;
    for (const double rate : { 8000.0, 22050.0, 48000.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        // A voice with a resonant peak, learned long enough for the full
        // correction at any rate, handed over before the preparation: its
        // correction is in force at once and holds.
        lirovan::Engine::Voice voice {};
        for (int b = 0; b < lirovan::Engine::numBands; ++b)
            voice[(size_t) b] = -40.0f - 0.3f * (float) b + (b == 20 ? 10.0f : 0.0f);
        voice[lirovan::Engine::numBands] = 1.0e6f;
        std::vector<std::unique_ptr<LirovanAudioProcessor>> modes;
        for (const bool live : { false, true })
        {
            modes.push_back (std::make_unique<LirovanAudioProcessor>());
            auto& p = *modes.back();
            setParameter (p, "amount", 100.0f);
            setParameter (p, "highpass", corner);
            setParameter (p, "live", live ? 1.0f : 0.0f);
            p.engine.loadState (voice);
            p.prepareToPlay (rate, 512);
        }

        // A third of an octave apart up to 12 kHz (or near the Nyquist
        // frequency), and in the skirt, where the bins lie more than 20 Hz
        // apart, points a quarter, a half and three quarters of the way
        // between them, 30 Hz or more from one another.
        std::vector<double> tones;
        for (double f = 80.0; f < std::min (12000.0, 0.45 * rate); f *= std::exp2 (1.0 / 3.0))
            tones.push_back (f);
        const double quarter = rate / lirovan::Engine::fftSize / 4.0;
        for (double f = std::ceil (75.0 / quarter) * quarter, last = 0.0; f < 2.0 * corner; f += quarter)
            if (quarter > 5.0 && std::fmod (f / quarter, 4.0) != 0.0 && f - last > 30.0)
            {
                tones.push_back (f);
                last = f;
            }

        // One tone after the other, through both instances side by side:
        // long enough for both to settle (the studio's latency, the live
        // filter's length), then a whole number of periods analysed. One
        // at a time, as the studio's frames add faint sidebands a frame
        // rate away that would colour a weaker neighbour's level.
        constexpr int settle = 4 * 8192, analysed = 16384;
        std::vector<float> gains;
        double worst = 0.0, skirt = 0.0;
        for (const double f : tones)
        {
            const int periods = (int) std::floor (analysed * f / rate);
            const int counted = (int) std::round (periods * rate / f);
            std::array<double, 2> amplitude {};
            for (size_t m = 0; m < modes.size(); ++m)
            {
                auto& p = *modes[m];
                juce::AudioBuffer<float> buffer (2, settle + analysed);
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, (float) (1.0e-4 * std::sin (2.0 * M_PI * f * i / rate)));
                run (p, buffer, { 512 });
                if (gains.empty())
                    gains.assign (p.engine.binGain.begin(), p.engine.binGain.end());
                ASSERT_EQ (std::vector<float> (p.engine.binGain.begin(), p.engine.binGain.end()), gains) << "the gains moved";

                std::complex<double> sum {};
                const int from = buffer.getNumSamples() - counted;
                for (int n = 0; n < counted; ++n)
                    sum += (double) buffer.getSample (0, from + n) * std::polar (1.0, -2.0 * M_PI * f * n / rate);
                amplitude[m] = std::abs (sum);
            }
            const double error = std::abs (20.0 * std::log10 (amplitude[1] / amplitude[0]));
            (f < 2.0 * corner ? skirt : worst) = std::max (f < 2.0 * corner ? skirt : worst, error);
        }
        float deepest = 1.0f; // the correction's deepest cut above the skirt
        for (size_t k = 0; k < gains.size(); ++k)
            if ((double) k * rate / lirovan::Engine::fftSize > 2.0 * corner)
                deepest = std::min (deepest, gains[k]);
        std::printf ("%6.0f Hz: live against studio, worst %.3f dB in the pass band, %.3f dB in the skirt (%zu tones)\n",
                     rate, worst, skirt, tones.size());
        EXPECT_LT (worst, 0.5);
        EXPECT_LT (skirt, 1.0);
        EXPECT_LT (20.0f * std::log10 (deepest), -2.0f) << "a correction to follow";
    }
}

// Listen in live mode plays the input minus the live output; bypass plays
// the input itself. Both line up with no delay.
TEST_F (LiveMode, ListenAndBypassLineUpWithNoDelay)
{
    const auto render = [] (const char* id) {
        LirovanAudioProcessor p;
        setParameter (p, "live", 1.0f);
        setParameter (p, "amount", 100.0f);
        if (id != nullptr)
            setParameter (p, id, 1.0f);
        p.prepareToPlay (48000.0, 512);
        SteadyResonantVoice talker { 48000.0 };
        juce::AudioBuffer<float> buffer (2, 48000 * 4);
        talker.fill (buffer, 0, buffer.getNumSamples());
        run (p, buffer, { 480 });
        return buffer;
    };

    SteadyResonantVoice talker { 48000.0 };
    juce::AudioBuffer<float> input (2, 48000 * 4);
    talker.fill (input, 0, input.getNumSamples());

    const auto normal = render (nullptr);
    const auto listen = render ("listen");
    const auto bypassed = render ("bypass");
    float listenError = 0.0f, bypassError = 0.0f, difference = 0.0f;
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const float x = input.getSample (0, i);
        listenError = std::max (listenError, std::abs (listen.getSample (0, i) - (x - normal.getSample (0, i))));
        bypassError = std::max (bypassError, std::abs (bypassed.getSample (0, i) - x));
        difference = std::max (difference, std::abs (normal.getSample (0, i) - x));
    }
    EXPECT_LT (listenError, 1.0e-6f);
    EXPECT_EQ (bypassError, 0.0f);
    EXPECT_GT (difference, 0.01f) << "the correction must be heard";
}

// Switching the mode on and off under a tone, processed and bypassed, leaves
// no step: no sample-to-sample difference beyond the tone's own (its slope
// 2 pi f / rate times its level) by more than a little.
TEST_F (LiveMode, SwitchingUnderAToneLeavesNoStep)
{
    for (const bool bypass : { false, true })
    {
        SCOPED_TRACE (bypass ? "bypassed" : "processed");
        LirovanAudioProcessor p;
        setParameter (p, "amount", 100.0f);
        setParameter (p, "bypass", bypass ? 1.0f : 0.0f);
        p.prepareToPlay (48000.0, 256);
        SteadyResonantVoice talker { 48000.0 };
        learn (p, talker, 6.0);

        constexpr double f = 440.0;
        juce::AudioBuffer<float> buffer (2, 256);
        float steepest = 0.0f, level = 0.0f, previous = 0.0f;
        long t = 0;
        for (int b = 0; b < 1200; ++b)
        {
            if (b >= 200 && b % 100 == 0)
                setParameter (p, "live", (b / 100) % 2 == 0 ? 1.0f : 0.0f);
            for (int i = 0; i < 256; ++i, ++t)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, (float) (0.5 * std::sin (2.0 * M_PI * f * (double) t / 48000.0)));
            p.processBlock (buffer, midi);
            for (int i = 0; i < 256; ++i)
            {
                const float y = buffer.getSample (0, i);
                if (b >= 100)
                {
                    steepest = std::max (steepest, std::abs (y - previous));
                    level = std::max (level, std::abs (y));
                }
                previous = y;
            }
        }
        const auto slope = (float) (2.0 * M_PI * f / 48000.0) * level;
        std::printf ("%s: steepest step %.5f, the tone's own %.5f\n", bypass ? "bypassed" : "processed", steepest, slope);
        EXPECT_GT (level, 0.1f);
        EXPECT_LT (steepest, 1.1f * slope);
    }
}

// A project saved before live mode existed has no "live": it opens with live
// mode off, whatever the instance had; the others are restored as saved.
TEST_F (LiveMode, AStateWithoutTheSwitchOpensWithLiveOff)
{
    LirovanAudioProcessor source;
    setParameter (source, "amount", 40.0f);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == "live")
        {
            xml->removeChildElement (child, true);
            break;
        }
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);

    LirovanAudioProcessor p;
    setParameter (p, "live", 1.0f);
    p.setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue ("live")->load(), 0.0f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("amount")->load(), 40.0f);
    EXPECT_EQ (p.getLatencySamples(), 4096);
}

// However a run starts (a preparation that keeps the voice, a restore before
// or after the preparation, a reset), live mode applies the correction in
// force from the first sample: a faint tone inside the learned voice's
// resonance comes out at its settled level from the first 512-sample windows
// on, not uncorrected while the filter fades the correction in. (The tone is
// too faint to be learned, so the correction stays put.)
TEST_F (LiveMode, TheCorrectionIsInForceFromTheFirstSampleOfEveryStart)
{
    constexpr double rate = 48000.0;
    constexpr double f = 205 * rate / 4096; // 2402 Hz, on a bin
    constexpr double amplitude = 3.0e-4;
    const auto withLive = learnedState (rate, true);
    const auto withoutLive = learnedState (rate, false);

    const auto playTalker = [&] (LirovanAudioProcessor& p) {
        SteadyResonantVoice talker { rate };
        learn (p, talker, 1.0);
    };

    struct Case
    {
        const char* name;
        std::function<void (LirovanAudioProcessor&)> start;
        int firstWindow = 0; // after a release from bypass the output fades from dry first
    };
    const Case cases[] {
        { "prepared again", [&] (LirovanAudioProcessor& p) { restore (p, withLive); p.prepareToPlay (rate, 512); playTalker (p); p.prepareToPlay (rate, 512); } },
        { "restored, then prepared", [&] (LirovanAudioProcessor& p) { restore (p, withLive); p.prepareToPlay (rate, 512); } },
        { "prepared in live mode, then restored", [&] (LirovanAudioProcessor& p) { setParameter (p, "live", 1.0f); p.prepareToPlay (rate, 512); restore (p, withLive); } },
        { "prepared in studio mode, then restored with live on", [&] (LirovanAudioProcessor& p) { p.prepareToPlay (rate, 512); restore (p, withLive); } },
        { "switched on before the first block", [&] (LirovanAudioProcessor& p) { restore (p, withoutLive); p.prepareToPlay (rate, 512); setParameter (p, "live", 1.0f); } },
        { "reset", [&] (LirovanAudioProcessor& p) { restore (p, withLive); p.prepareToPlay (rate, 512); playTalker (p); p.reset(); } },
        { "switched on while bypassed, then released",
          [&] (LirovanAudioProcessor& p) {
              restore (p, withoutLive);
              p.prepareToPlay (rate, 512);
              playTalker (p);
              setParameter (p, "bypass", 1.0f);
              SteadyResonantVoice talker { rate };
              learn (p, talker, 0.1);
              setParameter (p, "live", 1.0f);
              learn (p, talker, 0.1);
              setParameter (p, "bypass", 0.0f);
          },
          2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LirovanAudioProcessor p;
        setParameter (p, "amount", 100.0f); // as restored: no glide of the amount to tell apart
        c.start (p);

        constexpr int window = 512, windows = 40;
        juce::AudioBuffer<float> buffer (2, window * windows);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, (float) (amplitude * std::sin (2.0 * M_PI * f * i / rate)));
        run (p, buffer, { 512 });
        ASSERT_EQ (p.getLatencySamples(), 0);

        const auto levelDb = [&] (int w) {
            double sum = 0.0;
            for (int i = w * window; i < (w + 1) * window; ++i)
                sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
            return 20.0 * std::log10 (std::sqrt (2.0 * sum / window) / amplitude);
        };
        const double settled = levelDb (windows - 1);
        EXPECT_LT (settled, -3.0) << "a correction to apply";
        std::printf ("%s: settled %.2f dB, windows 0-3 %.2f %.2f %.2f %.2f dB\n", c.name, settled, levelDb (0), levelDb (1),
                     levelDb (2), levelDb (3));
        // The first window holds the filter's own onset.
        if (c.firstWindow == 0)
        {
            EXPECT_NEAR (levelDb (0), settled, 1.0);
        }
        for (int w = std::max (c.firstWindow, 1); w < windows; ++w)
            EXPECT_NEAR (levelDb (w), settled, 0.3) << "window " << w;
    }
}

// A switch of the mode fades the old one out before the new one comes in:
// the studio output (4096 samples late) and the live one are never heard
// together, where they would comb and cancel. Window by window across each
// switch, both directions, for a tone and for speech, the output is a
// times the render held in studio mode plus b times the render held in
// live mode, with at most one of a and b above nothing; a falls and b rises
// within a few tens of milliseconds, and the level envelope goes down and
// back up once. (The tone is too faint to be learned, so both held renders
// apply one correction; speech keeps moving it a little.)
TEST_F (LiveMode, ASwitchNeverSumsTheTwoTimelines)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256, window = 96; // one period of the tone
    constexpr int switchAt = 96 * blockSize, length = switchAt + 188 * blockSize;
    const auto state = learnedState (rate, false);

    juce::AudioBuffer<float> tone (2, length), speech (2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample (ch, i, (float) (1.0e-3 * std::sin (2.0 * M_PI * 500.0 * i / rate)));
    testsupport::Talker talker (rate, 5);
    talker.fill (speech, length);

    // The input rendered with live mode from `from`, switched to `to` at
    // switchAt.
    const auto render = [&] (const juce::AudioBuffer<float>& input, bool from, bool to) {
        LirovanAudioProcessor p;
        restore (p, state);
        setParameter (p, "live", from ? 1.0f : 0.0f);
        p.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> buffer (input);
        for (int start = 0; start < length; start += blockSize)
        {
            if (start == switchAt)
                setParameter (p, "live", to ? 1.0f : 0.0f);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, blockSize);
            p.processBlock (block, midi);
        }
        return buffer;
    };

    for (const auto* input : { &tone, &speech })
    {
        const auto studio = render (*input, false, false);
        const auto live = render (*input, true, true);
        for (const bool toLive : { true, false })
        {
            SCOPED_TRACE (juce::String (input == &tone ? "tone" : "speech") + (toLive ? ", to live" : ", to studio"));
            const auto switched = render (*input, ! toLive, toLive);

            // Window by window, from before the switch to well after
            // leaving live mode has waited for the studio output: how well
            // one render alone explains the output, with a gain that may
            // ramp across the window (the fades move within it).
            const float* y = switched.getReadPointer (0);
            const float* held[2] { studio.getReadPointer (0), live.getReadPointer (0) };
            const int from = toLive ? 0 : 1, to = 1 - from;
            double lastGain[2] { from == 0 ? 1.0 : 0.0, from == 1 ? 1.0 : 0.0 };
            int firstMoved = -1, lastMoving = -1, lastHeard = from;
            double worstResidual = 0.0;
            for (int w = switchAt / window - 4; w < (switchAt + (int) (0.25 * rate)) / window; ++w)
            {
                double residual[2] {}, gain[2] {}, scale = 0.0, yy = 0.0;
                for (int r = 0; r < 2; ++r)
                {
                    // y ~ (p + q t) x, t from -1/2 to 1/2, by least squares.
                    double xx = 0, xt = 0, tt = 0, yx = 0, yt = 0;
                    yy = 0.0;
                    for (int i = w * window; i < (w + 1) * window; ++i)
                    {
                        const double x = held[r][i], t = (i - w * window + 0.5) / window - 0.5;
                        xx += x * x;
                        xt += x * x * t;
                        tt += x * x * t * t;
                        yx += (double) y[i] * x;
                        yt += (double) y[i] * x * t;
                        yy += (double) y[i] * y[i];
                    }
                    const double det = xx * tt - xt * xt;
                    const double p = det > 0.0 ? (yx * tt - yt * xt) / det : 0.0;
                    const double q = det > 0.0 ? (yt * xx - yx * xt) / det : 0.0;
                    residual[r] = std::max (0.0, yy - p * yx - q * yt);
                    gain[r] = std::sqrt (std::max (0.0, p * yx + q * yt) / std::max (xx, 1.0e-30));
                    scale = std::max (scale, xx);
                }
                if (scale < 1.0e-9)
                    continue; // a pause in both

                // The output is one render or the other, never a mix.
                const double best = std::min (residual[0], residual[1]) / scale;
                worstResidual = std::max (worstResidual, best);
                EXPECT_LT (best, 1.0e-2) << "window " << w << ": neither render alone makes it";

                // Down, then up, once: the old render fades out, the new
                // one comes in and stays.
                if (yy < 1.0e-4 * scale)
                    continue; // the dip itself
                const int heard = residual[0] < residual[1] ? 0 : 1;
                EXPECT_FALSE (lastHeard == to && heard == from) << "window " << w << ": back to the old render";
                if (heard == from)
                    EXPECT_LE (gain[from], lastGain[from] + 0.05) << "window " << w;
                else
                    EXPECT_GE (gain[to], lastGain[to] - 0.05) << "window " << w;
                lastHeard = heard;
                lastGain[heard] = gain[heard];
                lastGain[1 - heard] = 0.0;
                if (heard == from && gain[from] < 0.98 && firstMoved < 0)
                    firstMoved = w;
                if (heard == from || gain[to] < 0.98)
                    lastMoving = w;
            }
            ASSERT_GE (firstMoved, 0) << "no switch seen";
            const double dipMs = 1000.0 * (lastMoving + 1 - firstMoved) * window / rate;
            std::printf ("%s, %s: the dip takes %.1f ms; what one render alone leaves out, at most %.2g\n",
                         input == &tone ? "tone" : "speech", toLive ? "to live" : "to studio", dipMs, worstResidual);
            EXPECT_LT (dipMs, 25.0);
            EXPECT_EQ (lastHeard, to);
            EXPECT_NEAR (lastGain[to], 1.0, 0.02) << "the new mode at full level at the end";
        }
    }
}
