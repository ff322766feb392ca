/*
 * Runs the processor through what hosts do outside steady playback: preparing at rates it refuses,
 * sending blocks longer than announced or than the delay line, calling reset(), feeding NaN,
 * infinity or near-overflow samples, toggling bypass, and turning on gain match after silence.
 * Each test builds its own LirovanAudioProcessor, sets plain parameter values with setPlain, calls
 * prepareToPlay and feeds buffers made by noise through the fixture's run, given an input and a
 * block size, whose result is checked as the output. Where audio should pass untouched,
 * expectDelayed is the oracle: the output must be the input shifted by exactly `delay` samples,
 * with the tail of the buffer played before it filling the gap.
 */
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// How the processor copes with what hosts do around the audio: odd rates,
// blocks longer than announced, reset() and damaged samples.
namespace
{
    using testsupport::noise;
    using testsupport::setPlain;

    // Fixture that adds the delayed-copy check shared by the pass-through tests.
    class Lifecycle : public ProcessorFixture
    {
    protected:
        // The output is the input `delay` samples late, exactly, with
        // `history` (the input before this one) in front.
        static void expectDelayed (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input,
                                   const juce::AudioBuffer<float>* history, int delay)
        {
            // The first `delay` samples come from the tail of `history`, so history must have at
            // least `delay` samples and as many channels as input; with 6000-sample history and
            // delay 4096, k = 0 reads history index 1904 and k = 4095 reads index 5999, its last
            // sample. With no history those samples must be zero, the silence before the first
            // block.
            for (int ch = 0; ch < input.getNumChannels(); ++ch)
                for (int k = 0; k < input.getNumSamples(); ++k)
                {
                    float expected = 0.0f;
                    if (k >= delay)
                        expected = input.getSample (ch, k - delay);
                    else if (history != nullptr)
                        expected = history->getSample (ch, history->getNumSamples() - delay + k);
                    // An exact float comparison, so any gain, filtering or interpolation on the
                    // pass-through path fails; ASSERT stops at the first bad sample and the
                    // streamed channel and index locate it.
                    ASSERT_EQ (output.getSample (ch, k), expected) << ch << " " << k;
                }
        }
    };
}

// 7999 and 384001 sit one step outside 8000 and 384000, so together with zero, negative, NaN and
// infinity the list probes both edges of the accepted rates.
TEST_F (Lifecycle, AnUnsupportedRateOnlyDelaysUntilAValidOne)
{
    const double rates[] { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           7999.0, 384001.0 };
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        LirovanAudioProcessor p;
        // A 12 dB input gain with gain match on would change any processed output, so an exactly
        // delayed output proves the gain stages are skipped too, not just the correction.
        setPlain (p, "inGain", 12.0f);
        setPlain (p, "gainMatch", 1.0f);
        p.prepareToPlay (rate, 512);

        const auto first = noise (2, 6000, 0.3f, 1);
        const auto second = noise (2, 6000, 0.3f, 2);
        expectDelayed (run (p, first, 512), first, nullptr, 4096);
        // The second call uses 300-sample blocks against the announced 512 and must continue from
        // the first buffer's tail, so the delay line carries across calls and block sizes even at
        // a refused rate.
        expectDelayed (run (p, second, 300), second, &first, 4096);
        // No block reaches the engine and the match readout stays zero, yet the output meter tap
        // still receives samples.
        EXPECT_EQ (p.blocksProcessed.load(), 0);
        EXPECT_EQ (p.io.matchReadout.load(), 0.0f);
        EXPECT_GT (p.io.outTap.take().samples[0], 0); // the meters still see it

        // Prepared at a valid rate again, it processes.
        p.prepareToPlay (48000.0, 512);
        run (p, first, 512);
        EXPECT_GT (p.blocksProcessed.load(), 0);
        EXPECT_NE (p.io.matchReadout.load(), 0.0f);
    }
}

// Each band must start at bin 1 or above, end strictly after it starts and end below numBins, so
// every band spans at least two bins inside the table; learnFramesMax and gainStep must be finite,
// even for a zero, negative, NaN or infinite rate.
TEST_F (Lifecycle, AnEnginePreparedAtAnUnsupportedRateKeepsSaneTables)
{
    for (const double rate : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (rate);
        lirovan::Engine engine;
        engine.prepare (rate, 2);
        for (int b = 0; b < lirovan::Engine::numBands; ++b)
        {
            EXPECT_GE (engine.bandFirstBin[(size_t) b], 1);
            EXPECT_LT (engine.bandFirstBin[(size_t) b], engine.bandLastBin[(size_t) b]);
            EXPECT_LT (engine.bandLastBin[(size_t) b], lirovan::Engine::numBins);
        }
        EXPECT_TRUE (std::isfinite (engine.learnFramesMax));
        EXPECT_TRUE (std::isfinite (engine.gainStep));
    }
}

TEST_F (Lifecycle, BlocksLongerThanTheLineOrThanAnnouncedStayExactInBypass)
{
    struct Case
    {
        int announced, block;
    };
    // The first three cases announce 512 and then send far larger blocks; the last three announce
    // those same sizes up front.
    const Case cases[] { { 512, 61441 }, { 512, 65536 }, { 512, 100000 },
                         { 65536, 65536 }, { 100000, 100000 }, { 61441, 61441 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.block) + " samples, " + juce::String (c.announced) + " announced");
        LirovanAudioProcessor p;
        // Bypass is set before preparation, so the whole run is bypassed with no fade, and the
        // output must be the exact 4096-sample delayed copy.
        setPlain (p, "bypass", 1.0f);
        p.prepareToPlay (48000.0, c.announced);

        const auto first = noise (2, c.block, 0.3f, 3);
        const auto second = noise (2, c.block, 0.3f, 4);
        expectDelayed (run (p, first, c.block), first, nullptr, 4096);
        expectDelayed (run (p, second, c.block), second, &first, 4096);
    }
}

// a is announced at 512 but fed one 131072-sample block, while b is announced at 131072 but fed
// 512-sample blocks. Bit-equal outputs mean that handling a block larger than announced changes
// nothing audible.
TEST_F (Lifecycle, ABlockLongerThanAnnouncedIsProcessedLikeShortOnes)
{
    // Split or not, the engine sees the same samples in the same order.
    LirovanAudioProcessor a, b;
    a.prepareToPlay (48000.0, 512);
    b.prepareToPlay (48000.0, 131072);
    const auto input = noise (2, 131072, 0.3f, 5);
    const auto outA = run (a, input, 131072);
    const auto outB = run (b, input, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < input.getNumSamples(); ++k)
            ASSERT_EQ (outA.getSample (ch, k), outB.getSample (ch, k)) << ch << " " << k;
}

TEST_F (Lifecycle, ResetForgetsTheAudioAndKeepsTheVoiceAndParameters)
{
    LirovanAudioProcessor p;
    setPlain (p, "amount", 100.0f);
    setPlain (p, "outGain", -6.0f);
    p.prepareToPlay (48000.0, 512);

    lirovan::Engine::Voice voice {};
    for (int b = 0; b < lirovan::Engine::numBands; ++b)
        voice[(size_t) b] = -40.0f - 0.3f * (float) b;
    voice.back() = 400.0f;
    p.engine.loadState (voice);

    // One second of noise lets the correction gains and the match level move before they are
    // captured for comparison after reset.
    run (p, noise (2, 48000, 0.3f, 6), 512);
    const auto gains = p.engine.currentGain;
    const float matchDb = p.io.matchDb;

    p.reset();

    // Silence after the reset is silence: nothing of the earlier audio plays.
    juce::AudioBuffer<float> silence (2, 8192);
    silence.clear();
    const auto out = run (p, silence, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 8192; ++k)
            ASSERT_EQ (out.getSample (ch, k), 0.0f) << ch << " " << k;

    // Kept: the voice and its correction, the match and the parameters.
    EXPECT_EQ (p.engine.publishedVoice.back().load(), 400.0f);
    // The learned count, per-band gains and match level must survive reset() unchanged, and amount
    // 100 must still read as 1 in the engine.
    EXPECT_EQ (p.engine.learnedFrames, 400.0f);
    EXPECT_EQ (p.engine.currentGain, gains);
    EXPECT_EQ (p.io.matchDb, matchDb);
    EXPECT_EQ (p.parameters.getRawParameterValue ("outGain")->load(), -6.0f);
    EXPECT_EQ (p.engine.amount, 1.0f);
}

TEST_F (Lifecycle, NoNonFiniteSampleLeavesInAnyState)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    struct State
    {
        const char* name;
        bool listen, bypassBefore, bypassAt; // bypass before the burst, and from the burst's block on
    };
    // The flags cover steady processing, listen mode, bypass switched on at the burst, bypass
    // switched off at the burst, and steady bypass; with two layouts and three bad values that
    // makes 30 runs.
    const State states[] { { "processed", false, false, false },
                           { "listen", true, false, false },
                           { "fading in", false, false, true },
                           { "fading out", false, true, false },
                           { "fully bypassed", false, true, true } };

    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
        for (const auto& state : states)
            for (const float bad : { nan, inf, -inf })
            {
                SCOPED_TRACE (set.getDescription() + ", " + state.name + ", " + juce::String (bad));
                LirovanAudioProcessor p;
                useLayout (p, set);
                setPlain (p, "listen", state.listen ? 1.0f : 0.0f);
                setPlain (p, "gainMatch", 1.0f);
                setPlain (p, "bypass", state.bypassBefore ? 1.0f : 0.0f);
                p.prepareToPlay (48000.0, 512);
                const int channels = set.size();
                // Half a second under the first bypass setting, so any fade has settled before the
                // burst block.
                run (p, noise (channels, 24000, 0.3f, 7), 512);

                setPlain (p, "bypass", state.bypassAt ? 1.0f : 0.0f);
                auto input = noise (channels, 24000, 0.3f, 8);
                // Forty bad samples, 100 to 139, go into the last channel only: channel 0 in mono,
                // channel 1 in stereo, where channel 0 stays clean and must not be contaminated.
                for (int k = 100; k < 140; ++k)
                    input.setSample (channels - 1, k, bad);
                auto output = run (p, input, 512);

                for (int ch = 0; ch < channels; ++ch)
                    for (int k = 0; k < output.getNumSamples(); ++k)
                        ASSERT_TRUE (std::isfinite (output.getSample (ch, k))) << ch << " " << k;

                // The burst counts as 40 samples of silence: the bypassed
                // output plays exactly that.
                if (state.bypassBefore && state.bypassAt)
                {
                    // Fully bypassed, the output is the input 4096 samples late, so the burst
                    // lands at 4196 to 4235 in the last channel and must come out as exact zeros.
                    for (int k = 4096 + 100; k < 4096 + 140; ++k)
                        ASSERT_EQ (output.getSample (channels - 1, k), 0.0f);
                }
                // Every value in the processor's dryLine must also be finite, so no bad sample is
                // left there for later blocks to play.
                for (const auto& line : p.io.dryLine)
                    for (const float x : line)
                        ASSERT_TRUE (std::isfinite (x));
            }
}

TEST_F (Lifecycle, HugeFiniteSamplesThroughFullGainsLeaveFinite)
{
    LirovanAudioProcessor p;
    // +24 dB at input and output is a factor of about 15.85 each, and 3e38 is close to the float
    // maximum of about 3.4e38, so any unguarded multiplication of these samples overflows to
    // infinity.
    setPlain (p, "inGain", 24.0f);
    setPlain (p, "outGain", 24.0f);
    setPlain (p, "gainMatch", 1.0f);
    p.prepareToPlay (48000.0, 512);
    auto input = noise (2, 24000, 0.3f, 9);
    for (int k = 2000; k < 2600; ++k)
        input.setSample (0, k, (k % 2 == 0 ? 1.0f : -1.0f) * 3.0e38f);
    const auto output = run (p, input, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < output.getNumSamples(); ++k)
            ASSERT_TRUE (std::isfinite (output.getSample (ch, k))) << ch << " " << k;
}

TEST_F (Lifecycle, ReleasingBypassNeverReplaysTheEnginesOldAudio)
{
    // A block size of 97 divides neither 48000 nor 192000, so bypass switches at block starts that
    // miss the one-second marks.
    for (const int blockSize : { 97, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);

        // Speech for 2 s, then digital silence; bypassed from 1 s to 4 s.
        LirovanAudioProcessor p;
        p.prepareToPlay (48000.0, blockSize);
        auto input = noise (2, 48000 * 5, 0.3f, 10);
        // Digital silence from 96000, two seconds, to the end; with the 4096 latency the output
        // must be silent from 100096 onward.
        for (int ch = 0; ch < 2; ++ch)
            input.clear (ch, 96000, input.getNumSamples() - 96000);

        juce::AudioBuffer<float> output (input);
        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            // Bypass is on for blocks starting from 1 s up to 4 s; the release happens after the
            // input is already silent, so any nonzero output must be audio the engine held from
            // before the bypass.
            setPlain (p, "bypass", start >= 48000 && start < 192000 ? 1.0f : 0.0f);
            // The last block is shorter: 240000 samples leave a final block of 240000 mod 97 = 26
            // samples at size 97.
            const int n = std::min (blockSize, input.getNumSamples() - start);
            // This buffer refers to output's own channel data at offset start, so processBlock
            // writes the result in place.
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, n);
            p.processBlock (block, midi);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 96000 + 4096; k < output.getNumSamples(); ++k)
                ASSERT_EQ (output.getSample (ch, k), 0.0f) << ch << " " << k;
    }

    // Bypassed from the start and released in the middle of speech: the dry
    // sound goes on, no gap of zeros.
    LirovanAudioProcessor p;
    // Bypassed from the start, the processor must still fill its delay line, so after the release
    // the first 4096 output samples are the last 4096 samples of the bypassed speech, at indices
    // 43904 to 47999.
    setPlain (p, "bypass", 1.0f);
    p.prepareToPlay (48000.0, 512);
    const auto speech = noise (2, 48000, 0.3f, 11);
    auto output = run (p, speech, 512);
    setPlain (p, "bypass", 0.0f);
    const auto more = noise (2, 48000, 0.3f, 12);
    output = run (p, more, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 4096; ++k)
            ASSERT_EQ (output.getSample (ch, k), speech.getSample (ch, 48000 - 4096 + k)) << ch << " " << k;
}

TEST_F (Lifecycle, GainMatchLeavesAnOnsetAfterSilenceAtItsLevel)
{
    // Amount 0 and no voice: the engine passes the sound unchanged, so the
    // match has nothing to make up at the onset.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // One second of silence, then half a second of noise, plus 4096 samples so the delayed
        // onset fits in the buffer.
        const int silence = (int) rate, speech = (int) rate / 2;
        auto input = noise (2, silence + speech + 4096, 0.3f, 13);
        for (int ch = 0; ch < 2; ++ch)
            input.clear (ch, 0, silence);

        double power[2] {};
        for (const bool on : { false, true })
        {
            LirovanAudioProcessor p;
            setPlain (p, "amount", 0.0f);
            setPlain (p, "gainMatch", on ? 1.0f : 0.0f);
            p.prepareToPlay (rate, 512);
            const auto output = run (p, input, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = silence + 4096; k < silence + 4096 + (int) (0.1 * rate); ++k)
                    power[on ? 1 : 0] += (double) output.getSample (ch, k) * output.getSample (ch, k);
        }
        // Summed over both channels, the onset power with gain match on must be within 1 dB of the
        // power with it off.
        EXPECT_NEAR (10.0 * std::log10 (power[1] / power[0]), 0.0, 1.0);
    }
}
