/*
 * Checks that LirovanAudioProcessor works as a family::IoHost whose input/output stage is bound to
 * its own parameters. It also covers how that stage behaves across construction, state restore,
 * prepare, bypass, empty blocks, listening and non-finite input. Each test builds a fresh
 * processor inside the fixture's private settings folder and prepares it. It then pushes generated
 * noise through `run` in fixed-size blocks and inspects the `io` stage fields and the
 * `blocksProcessed` counter.
 */
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{
    using testsupport::noise;
    using testsupport::setPlain;

    // Adds no members; it gives these tests their own suite name while sharing the fixture's
    // settings folder and MIDI buffer.
    class ProcessorIo : public ProcessorFixture
    {
    };
}

TEST_F (ProcessorIo, ActsAsTheFamilyIoHost)
{
    LirovanAudioProcessor p;
    // Upcasting to juce::AudioProcessor first makes the cross-cast to family::IoHost start from
    // the base-class pointer, so a null result means the processor does not derive from IoHost.
    auto* host = dynamic_cast<family::IoHost*> (static_cast<juce::AudioProcessor*> (&p));
    ASSERT_NE (host, nullptr);

    // Comparing addresses shows the host hands out the processor's own parameter state and stage
    // objects.
    EXPECT_EQ (&host->ioState(), &p.parameters);
    EXPECT_EQ (&host->ioStage(), &p.io);
    EXPECT_STREQ (host->ioOutputId(), "outGain");
    EXPECT_TRUE (host->ioHasMatch());

    // The five parameters are bound to the stage; listening holds the match.
    EXPECT_EQ (p.io.inGainDb, p.parameters.getRawParameterValue ("inGain"));
    EXPECT_EQ (p.io.outGainDb, p.parameters.getRawParameterValue ("outGain"));
    EXPECT_EQ (p.io.matchSwitch, p.parameters.getRawParameterValue ("gainMatch"));
    EXPECT_EQ (p.io.bypassSwitch, p.parameters.getRawParameterValue ("bypass"));
    EXPECT_EQ (p.io.holdSwitch, p.parameters.getRawParameterValue ("listen"));

    // A fresh instance in an empty settings folder is light, and setting the state tree's
    // "darkMode" property is seen on the next call.
    EXPECT_FALSE (host->ioDark());
    p.parameters.state.setProperty ("darkMode", true, nullptr);
    EXPECT_TRUE (host->ioDark());
}

TEST_F (ProcessorIo, ThemeFallbackIsReadOnceAtConstruction)
{
    // Each case gives a name, the family file value, the sibling file value and the expected
    // theme; when both files are set, the family value decides.
    const ScopedSettingsFolder::DarkModeCase cases[] {
        { "no settings", std::nullopt, std::nullopt, false },
        { "sibling dark", std::nullopt, true, true },
        { "family light beats sibling dark", false, true, false },
        { "family dark", true, std::nullopt, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settings.storeDarkModes (c.family, c.sibling);

        LirovanAudioProcessor p;
        EXPECT_EQ (p.ioDark(), c.dark);

        // Read once: a later change of the files does not reach this instance.
        ScopedSettingsFolder::store (settings.familyFile(), { { "darkMode", ! c.dark } });
        EXPECT_EQ (p.ioDark(), c.dark);
    }
}

TEST_F (ProcessorIo, ThemeFollowsARestoredState)
{
    LirovanAudioProcessor source;
    source.parameters.state.setProperty ("darkMode", true, nullptr);
    juce::MemoryBlock saved;
    // The property set on the source's state tree travels in the saved block, so restoring it into
    // a light instance turns it dark.
    source.getStateInformation (saved);

    LirovanAudioProcessor p;
    ASSERT_FALSE (p.ioDark());
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (p.ioDark());
}

TEST_F (ProcessorIo, PrepareReadsTheMeterModeAndStartsTheStageAfresh)
{
    // The family file asks for true peak, but the constructor ignores it; only prepareToPlay picks
    // it up.
    ScopedSettingsFolder::store (settings.familyFile(), { { "truePeak", true } });

    LirovanAudioProcessor p;
    EXPECT_FALSE (p.io.truePeak.load());
    p.prepareToPlay (44100.0, 512);
    EXPECT_TRUE (p.io.truePeak.load());
    EXPECT_EQ (p.io.sampleRate, 44100.0);

    juce::Random random (3);
    run (p, noise (2, 4000, 0.3f, random), 512);
    // Making sure the write position has moved lets the later zero show a reset rather than an
    // untouched value.
    ASSERT_NE (p.io.dryWrite, 0);

    // A second prepare at a new rate resets the write position and rate and clears the match
    // priming.
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.io.dryWrite, 0);
    EXPECT_EQ (p.io.sampleRate, 48000.0);
    EXPECT_FALSE (p.io.matchPrimed);
}

TEST_F (ProcessorIo, BypassIsLatencyAlignedAndSkipsTheMainStep)
{
    for (const auto& set : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        SCOPED_TRACE (set.getDescription());
        LirovanAudioProcessor p;
        useLayout (p, set);
        p.prepareToPlay (48000.0, 512);
        // The reported latency is 4096 samples for both stereo and mono.
        ASSERT_EQ (p.getLatencySamples(), 4096);

        juce::Random random (5);
        const int channels = set.size();
        run (p, noise (channels, 48000, 0.2f, random), 512);
        // 48000 samples in 512-sample blocks is 93 full blocks plus one of 384, so 94 counted
        // blocks.
        EXPECT_EQ (p.blocksProcessed.load(), (48000 + 511) / 512);

        setPlain (p, "bypass", 1.0f);
        const auto input = noise (channels, 20000, 0.2f, random);
        // Blocks of 300 differ from the prepared size; after the first 384 samples past the
        // latency, output must equal input delayed by exactly 4096 samples.
        const auto output = run (p, input, 300);
        for (int ch = 0; ch < channels; ++ch)
            for (int k = 4096 + 384; k < input.getNumSamples(); ++k)
                ASSERT_EQ (output.getSample (ch, k), input.getSample (ch, k - 4096)) << ch << " " << k;

        // Fully bypassed: the engine neither runs nor counts blocks.
        const int blocks = p.blocksProcessed.load();
        run (p, noise (channels, 6000, 0.2f, random), 300);
        EXPECT_EQ (p.blocksProcessed.load(), blocks);

        // Switched off, the main step runs again from the next block on.
        setPlain (p, "bypass", 0.0f);
        // A single 300-sample block must add exactly one to the count.
        run (p, noise (channels, 300, 0.2f, random), 300);
        EXPECT_EQ (p.blocksProcessed.load(), blocks + 1);
    }
}

TEST_F (ProcessorIo, PreparedWhileBypassedIsDryFromTheFirstBlock)
{
    LirovanAudioProcessor p;
    setPlain (p, "bypass", 1.0f);
    // Bypass is set before prepare, so the very first block takes the dry path: 4096 zeros, then
    // the delayed input.
    p.prepareToPlay (48000.0, 8192);

    juce::Random random (6);
    const auto input = noise (2, 8192, 0.5f, random);
    const auto output = run (p, input, 8192);

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 8192; ++k)
            ASSERT_EQ (output.getSample (ch, k), k < 4096 ? 0.0f : input.getSample (ch, k - 4096)) << ch << " " << k;
    EXPECT_EQ (p.blocksProcessed.load(), 0);
}

TEST_F (ProcessorIo, EmptyBlockChangesNothing)
{
    LirovanAudioProcessor p;
    setPlain (p, "gainMatch", 1.0f);
    p.prepareToPlay (48000.0, 512);
    juce::Random random (7);
    run (p, noise (2, 24000, 0.2f, random), 512);

    // The stage values are snapshotted and both taps are drained, so the later take() calls see
    // only what the empty block adds.
    const auto write = p.io.dryWrite;
    const auto matchDb = p.io.matchDb;
    const auto before = p.io.beforePower;
    p.io.inTap.take();
    p.io.outTap.take();
    const int blocks = p.blocksProcessed.load();

    // A buffer with two channels and zero samples.
    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);

    EXPECT_EQ (p.io.dryWrite, write);
    EXPECT_EQ (p.io.matchDb, matchDb);
    EXPECT_EQ (p.io.beforePower, before);
    EXPECT_EQ (p.io.inTap.take().samples[0], 0);
    EXPECT_EQ (p.io.outTap.take().samples[0], 0);
    EXPECT_EQ (p.blocksProcessed.load(), blocks);
}

TEST_F (ProcessorIo, ListeningHoldsTheMatchReadout)
{
    LirovanAudioProcessor p;
    setPlain (p, "gainMatch", 1.0f);
    p.prepareToPlay (48000.0, 512);
    juce::Random random (8);
    run (p, noise (2, 48000, 0.2f, random), 512);
    // One second of noise with gain match on leaves a nonzero readout.
    EXPECT_NE (p.io.matchReadout.load(), 0.0f);

    setPlain (p, "listen", 1.0f);
    run (p, noise (2, 512, 0.2f, random), 512);
    // A single block with listening on returns the readout to exactly zero.
    EXPECT_EQ (p.io.matchReadout.load(), 0.0f);
}

TEST_F (ProcessorIo, RecoversFromANonFiniteInputSample)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        LirovanAudioProcessor p;
        setPlain (p, "gainMatch", 1.0f);
        p.prepareToPlay (48000.0, 512);

        juce::Random random (9);
        // Two seconds of clean noise first, so the match state is settled before the bad sample
        // arrives.
        run (p, noise (2, 48000 * 2, 0.2f, random), 512);

        auto spoiled = noise (2, 512, 0.2f, random);
        spoiled.setSample (0, 200, bad);
        run (p, spoiled, 512);

        // Give the engine time to let the bad sample leave its window.
        run (p, noise (2, 48000, 0.2f, random), 512);

        EXPECT_TRUE (std::isfinite (p.io.matchDb));
        EXPECT_TRUE (std::isfinite (p.io.matchReadout.load()));
        EXPECT_TRUE (std::isfinite (p.io.beforePower));
        EXPECT_TRUE (std::isfinite (p.io.afterPower));

        const auto output = run (p, noise (2, 4800, 0.2f, random), 512);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int k = 0; k < output.getNumSamples(); ++k)
                ASSERT_TRUE (std::isfinite (output.getSample (ch, k))) << ch << " " << k;
            // The output must still carry signal above 0.05 RMS, so finiteness was not reached by
            // muting.
            EXPECT_GT (output.getRMSLevel (ch, 0, output.getNumSamples()), 0.05f);
        }
    }
}
