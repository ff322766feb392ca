// The processor as a host sees it: identity, buses, parameters, the block
// path and the saved state.

#include "PluginProcessor.h"
#include "RealtimeSupport.h"
#include "SavedState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
    using Layout = juce::AudioProcessor::BusesLayout;

    // Builds a layout with one input bus and one output bus, for the single-bus layout checks.
    Layout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        Layout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    }

    void setParameter (LirovanAudioProcessor& p, const char* id, float value)
    {
        // id must name an existing parameter. The plain value is mapped through that parameter's
        // own range to 0..1 before it is set, as a host would send it.
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // Plays `blocks` blocks of a voice-like signal through processBlock.
    void playVoice (LirovanAudioProcessor& p, int blocks, int blockSize = 512, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        // t is static, so the signal's phase carries on across calls and across processor
        // instances within one test run instead of restarting at zero; time is always counted at
        // 48000 Hz.
        static long t = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i, ++t)
            {
                const double s = (double) t / 48000.0;
                // Sines at 220, 440 and 2500 Hz with amplitudes 0.05, 0.03 and 0.02, so the peak
                // never exceeds 0.1, with the same sample on every channel.
                const auto x = (float) (0.05 * std::sin (2 * M_PI * 220 * s) + 0.03 * std::sin (2 * M_PI * 440 * s)
                                        + 0.02 * std::sin (2 * M_PI * 2500 * s));
                for (int c = 0; c < channels; ++c)
                    buffer.setSample (c, i, x);
            }
            // processBlock works in place, but every sample is rewritten before the next block, so
            // the reused buffer carries nothing over.
            p.processBlock (buffer, midi);
        }
    }

    juce::MemoryBlock saveState (LirovanAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    std::unique_ptr<juce::XmlElement> stateXml (const juce::MemoryBlock& block)
    {
        // Returns null when the block is not in the stored-XML form, which the damaged-state cases
        // rely on.
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    juce::MemoryBlock stateFromXml (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    // 46 band values followed by the learned count at index 46; each atomic is loaded separately,
    // so the copy is a consistent snapshot only while no audio runs.
    std::array<float, 47> publishedVoice (const LirovanAudioProcessor& p)
    {
        std::array<float, 47> v {};
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = p.engine.publishedVoice[i].load();
        return v;
    }
}

TEST (Processor, IdentityAsTheHostSeesIt)
{
    LirovanAudioProcessor p;
    // Identity checks: name, a single program, zero tail, no MIDI either way, an editor, named
    // buses and two input channels by default.
    EXPECT_EQ (p.getName(), "DA Lirovan");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default"); // hosts list it; an empty name is invalid in VST3
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);

    // Known before the first preparation: some hosts ask when they activate.
    EXPECT_EQ (p.getLatencySamples(), 4096);
    p.prepareToPlay (48000.0, 512);
    // The latency stays 4096 samples whatever rate and block size the host prepares with.
    EXPECT_EQ (p.getLatencySamples(), 4096);
    p.prepareToPlay (96000.0, 64);
    EXPECT_EQ (p.getLatencySamples(), 4096);
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    // Only matching mono-to-mono and stereo-to-stereo are accepted; mismatched counts, disabled
    // buses, three- or four-channel sets, and a two-channel discrete set that is not the stereo
    // set are all refused.
    const struct { Set in, out; bool accepted; } cases[] {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::discreteChannels (2), Set::discreteChannels (2), false },
    };

    LirovanAudioProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (Processor, NineParametersInOrder)
{
    struct Expected { const char* id; const char* name; float min, max, def; const char* label; };
    const Expected expected[] {
        { "amount", "Amount", 0.0f, 100.0f, 70.0f, "%" },
        { "highpass", "High pass", 20.0f, 400.0f, 20.0f, "Hz" },
        { "listen", "Listen", 0.0f, 1.0f, 0.0f, "" },
        { "inGain", "Input Gain", -24.0f, 24.0f, 0.0f, "dB" },
        { "outGain", "Output Gain", -24.0f, 24.0f, 0.0f, "dB" },
        { "gainMatch", "Gain Match", 0.0f, 1.0f, 0.0f, "" },
        { "bypass", "Bypass", 0.0f, 1.0f, 0.0f, "" },
        { "live", "Live", 0.0f, 1.0f, 0.0f, "" },
        { "tone", "Tone", -6.0f, 6.0f, 0.0f, "dB" },
    };

    LirovanAudioProcessor p;
    const auto& params = p.getParameters();
    // Checked by index into getParameters, so the order in which hosts list parameters is fixed as
    // well as the set.
    ASSERT_EQ (params.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& e = expected[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), e.id);
        EXPECT_EQ (ranged->getName (100), e.name);
        EXPECT_EQ (ranged->getLabel(), e.label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->isAutomatable(), std::string (e.id) != "live") << e.id; // a mode, not a sound
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getNormalisableRange().start, e.min) << e.id;
        EXPECT_EQ (ranged->getNormalisableRange().end, e.max) << e.id;
        // The default is stored normalised, so it is mapped back to the plain range before being
        // compared with the expected value.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.def) << e.id;
    }

    // The host's own bypass control is the same object as the "bypass" parameter, so both drive a
    // single state.
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));
}

TEST (Processor, HighPassAtHalfTravelIs90Hz)
{
    LirovanAudioProcessor p;
    auto* hp = p.parameters.getParameter ("highpass");
    // A linear 20 to 400 Hz range would give 210 Hz at half travel; the range is skewed so that
    // half travel lands at 90 Hz, within 0.05.
    EXPECT_NEAR (hp->convertFrom0to1 (0.5f), 90.0f, 0.05f);
}

TEST (Processor, NothingHappensBeforePreparationOrWithEmptyBlocks)
{
    LirovanAudioProcessor p;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, 0.5f);
    juce::MidiBuffer midi;

    // Before prepareToPlay, a block must leave the buffer as it is, including the 0.5 at sample 3.
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 3), 0.5f);

    p.prepareToPlay (48000.0, 512);
    const int blocks = p.blocksProcessed.load();
    juce::AudioBuffer<float> empty (2, 0);
    // A zero-length block must not count as processed.
    p.processBlock (empty, midi);
    EXPECT_EQ (p.blocksProcessed.load(), blocks);
}

TEST (Processor, AmountZeroPassesTheInputDelayedBy4096InMonoAndStereo)
{
    for (int channels : { 1, 2 })
    {
        LirovanAudioProcessor p;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (p.setBusesLayout (layoutOf (set, set)));
        setParameter (p, "amount", 0.0f);
        p.prepareToPlay (48000.0, 1000);

        std::mt19937 rng (5);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);
        std::vector<std::vector<float>> in ((size_t) channels), out ((size_t) channels);
        juce::MidiBuffer midi;
        for (int b = 0; b < 40; ++b)
        {
            // Block sizes n = 1 + 37b mod 1000 vary: b = 0 gives 1, b = 1 gives 38 and b = 27
            // gives 1000, never more than the announced 1000.
            const int n = 1 + (b * 37) % 1000;
            juce::AudioBuffer<float> buffer (channels, n);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float x = d (rng);
                    buffer.setSample (c, i, x);
                    in[(size_t) c].push_back (x);
                }
            p.processBlock (buffer, midi);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    out[(size_t) c].push_back (buffer.getSample (c, i));
        }

        // The engine must run with as many channels as the chosen layout.
        EXPECT_EQ (p.engine.numChannels, channels);
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < out[(size_t) c].size(); ++i)
            {
                const float expected = i < 4096 ? 0.0f : in[(size_t) c][i - 4096];
                // Unlike the bypass tests, this comparison allows a 2e-6 tolerance, because audio
                // passes through the engine at amount 0 rather than around it.
                ASSERT_NEAR (out[(size_t) c][i], expected, 2e-6f) << channels << " ch, channel " << c << " at " << i;
            }
    }
}

TEST (Processor, ListenPlaysOnlyWhatTheCorrectionTakesOut)
{
    LirovanAudioProcessor p;
    setParameter (p, "amount", 0.0f);
    setParameter (p, "listen", 1.0f);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 30; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.3f * (float) std::sin (0.05 * (b * 512 + i)));
        p.processBlock (buffer, midi);
        // At amount 0 the correction removes nothing, so listen mode must stay near silent in
        // every one of the 30 blocks, including the first eight, which fall inside the latency.
        ASSERT_LT (buffer.getMagnitude (0, 512), 2e-6f) << b;
    }
}

//==============================================================================
TEST (ProcessorState, AFreshInstanceSavesEightParametersAndNothingElse)
{
    LirovanAudioProcessor p;
    const auto block = saveState (p);
    const auto xml = stateXml (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "STATE");
    // A fresh instance saves no voice and no darkMode attribute, only parameters.
    EXPECT_FALSE (xml->hasAttribute ("voice"));
    EXPECT_FALSE (xml->hasAttribute ("darkMode"));

    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    // The ids come back in alphabetical order, not in the order getParameters lists them.
    EXPECT_EQ (ids.joinIntoString (","), "amount,bypass,gainMatch,highpass,inGain,listen,live,outGain,tone");

    // The stored-XML form: magic, length, text, a zero byte.
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field counts the text only: the total size minus 4 magic bytes, 4 length bytes
    // and the final zero byte, which together make 9.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
}

TEST (ProcessorState, SavingTwiceGivesTheSameBytes)
{
    LirovanAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    // 400 blocks is about 4.3 s of the test signal, enough to give the state a learned voice, so
    // the repeat-save check covers the voice text too.
    playVoice (p, 400);
    EXPECT_EQ (saveState (p), saveState (p));
}

TEST (ProcessorState, ALearnedVoiceTravelsAsBase64AndAppliesFromTheFirstBlock)
{
    LirovanAudioProcessor learner;
    setParameter (learner, "amount", 55.0f);
    learner.prepareToPlay (48000.0, 512);
    playVoice (learner, 600);
    // 600 blocks of 512 samples, 6.4 s at 48000 Hz; the count must exceed 100 for the learned
    // voice to count.
    const auto learned = publishedVoice (learner);
    ASSERT_GT (learned[46], 100.0f);

    const auto block = saveState (learner);
    const auto xml = stateXml (block);
    ASSERT_NE (xml, nullptr);
    const auto voiceText = xml->getStringAttribute ("voice");
    // 252 Base64 characters ending in exactly one '=' encode 62 full groups of three bytes plus
    // two, 188 bytes in all, which is 47 four-byte values.
    EXPECT_EQ (voiceText.length(), 252);
    EXPECT_TRUE (voiceText.endsWith ("=") && ! voiceText.endsWith ("=="));

    // Restored before and after preparation: either way the first block
    // already runs with the learned correction, at full weight.
    for (bool beforePrepare : { true, false })
    {
        LirovanAudioProcessor p;
        if (beforePrepare)
            p.setStateInformation (block.getData(), (int) block.getSize());
        p.prepareToPlay (48000.0, 512);
        if (! beforePrepare)
            p.setStateInformation (block.getData(), (int) block.getSize());

        // A save before any block already holds it.
        EXPECT_EQ (stateXml (saveState (p))->getStringAttribute ("voice"), voiceText);
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("amount")->load(), 55.0f);

        playVoice (p, 1);
        // After one block the engine holds the learned values exactly, and the published weight is
        // already 1 rather than ramping up.
        EXPECT_EQ (publishedVoice (p), learned);
        for (int b = 0; b < 46; ++b)
            EXPECT_EQ (p.engine.bandLevel[(size_t) b], learned[(size_t) b]) << b;
        EXPECT_EQ (p.engine.learnedFrames, learned[46]);
        EXPECT_EQ (p.engine.publishedWeight.load(), 1.0f);

        // Saving again gives the same voice back.
        const auto again = stateXml (saveState (p));
        EXPECT_EQ (again->getStringAttribute ("voice"), voiceText);
    }
}

TEST (ProcessorState, RestoringDuringPlaybackAdoptsTheVoiceAtTheNextBlock)
{
    LirovanAudioProcessor learner;
    learner.prepareToPlay (48000.0, 512);
    playVoice (learner, 600);
    const auto block = saveState (learner);

    LirovanAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    playVoice (p, 20);
    p.setStateInformation (block.getData(), (int) block.getSize());
    playVoice (p, 1);
    // Restored between blocks of playback, the voice's count is already adopted by the engine one
    // block later.
    EXPECT_EQ (p.engine.learnedFrames, learner.engine.publishedVoice[46].load());
}

TEST (ProcessorState, DamagedStatesChangeNothingOrOnlyTheParameters)
{
    LirovanAudioProcessor source;
    setParameter (source, "amount", 33.0f);
    source.prepareToPlay (48000.0, 512);
    // amount 33 differs from the default 70, so each case shows whether the parameters were taken
    // from the damaged state or left alone.
    playVoice (source, 600);
    const auto good = stateXml (saveState (source));
    ASSERT_NE (good, nullptr);

    const auto withVoice = [&] (const juce::String& text)
    {
        auto copy = std::make_unique<juce::XmlElement> (*good);
        copy->setAttribute ("voice", text);
        return stateFromXml (*copy);
    };
    const auto lowerCaseRoot = [&]
    {
        auto copy = std::make_unique<juce::XmlElement> (*good);
        copy->setTagName ("state");
        return stateFromXml (*copy);
    };
    const auto otherRoot = [&]
    {
        auto copy = std::make_unique<juce::XmlElement> (*good);
        copy->setTagName ("SETTINGS");
        return stateFromXml (*copy);
    };
    const auto nineBytes = []
    {
        juce::MemoryBlock b;
        const uint8_t bytes[9] { 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0, 0 };
        b.append (bytes, sizeof (bytes));
        return b;
    };
    const auto randomBytes = []
    {
        std::mt19937 rng (11);
        juce::MemoryBlock b (500);
        for (size_t i = 0; i < b.getSize(); ++i)
            b[i] = (char) rng();
        return b;
    };

    struct Case { const char* name; juce::MemoryBlock bytes; bool parametersRestored, voiceRestored; };
    // A lower-case root is accepted like STATE. A voice that is cut short, not Base64, or four
    // characters too long keeps the parameters but drops the voice. Another root name, a nine-byte
    // block, random bytes or an empty block change nothing at all.
    const Case cases[] {
        { "good", stateFromXml (*good), true, true },
        { "lower-case root", lowerCaseRoot(), true, true },
        { "short voice", withVoice (good->getStringAttribute ("voice").substring (0, 200)), true, false },
        { "voice not Base64", withVoice ("not base 64 at all!"), true, false },
        { "voice too long", withVoice (good->getStringAttribute ("voice") + "AAAA"), true, false },
        { "other root", otherRoot(), false, false },
        { "nine bytes", nineBytes(), false, false },
        { "random bytes", randomBytes(), false, false },
        { "empty", juce::MemoryBlock(), false, false },
    };

    for (const auto& c : cases)
    {
        LirovanAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto before = publishedVoice (p);
        p.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
        playVoice (p, 1);

        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("amount")->load(), c.parametersRestored ? 33.0f : 70.0f) << c.name;
        if (c.voiceRestored)
        {
            // A restored voice must carry the source's learned count.
            EXPECT_EQ (p.engine.learnedFrames, source.engine.publishedVoice[46].load()) << c.name;
        }
        else
        {
            // A rejected voice leaves the count the fresh processor had before the restore.
            EXPECT_EQ (publishedVoice (p)[46], before[46]) << c.name;
        }
    }
}

TEST (ProcessorState, StoredValuesAreReadAsNumbersWhateverTheirText)
{
    struct Case { const char* text; float amount; };
    const Case cases[] {
        { "12.5", 12.5f }, { " +12.5x", 12.5f }, { "abc", 0.0f }, { "", 0.0f },
        { "1e400", 100.0f }, { "1e3099885551", 100.0f }, { "-1e-99999999999", 0.0f },
        { "-5", 0.0f }, { "nan", 70.0f }, { "inf", 100.0f },
    };

    for (const auto& c : cases)
    {
        LirovanAudioProcessor source;
        auto xml = stateXml (saveState (source));
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == "amount")
                child->setAttribute ("value", c.text);
        const auto bytes = stateFromXml (*xml);

        LirovanAudioProcessor p;
        // Setting 33 first shows that every case overwrites the value, even those that end at 0 or
        // at the default.
        setParameter (p, "amount", 33.0f);
        p.setStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("amount")->load(), c.amount) << '"' << c.text << '"';

        // And the state saved next holds that number.
        const auto again = stateXml (saveState (p));
        for (auto* child : again->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == "amount")
            {
                // The value saved afterwards is the clamped number, not the original text, so a
                // later load reads the same amount.
                EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), c.amount) << '"' << c.text << '"';
            }
    }
}

TEST (ProcessorState, ASaveRacingRestoresStoresOneWholeState)
{
    // Two states that differ in their parameters and in every number of
    // their voices, as a save of each gives them.
    const auto savedState = [] (float amount, float highPass, float inGain, float level, float count) {
        LirovanAudioProcessor source;
        setParameter (source, "amount", amount);
        setParameter (source, "highpass", highPass);
        setParameter (source, "inGain", inGain);
        auto xml = stateXml (saveState (source));
        lirovan::Engine::Voice voice {};
        voice.fill (level);
        voice.back() = count;
        xml->setAttribute ("voice", lirovan::savedState::voiceToBase64 (voice));
        const auto restored = stateFromXml (*xml);

        // Adopted at the rate the race runs at, so the save names the rate
        // the voice is counted at, as a save there does once the audio
        // thread has taken the voice.
        LirovanAudioProcessor p;
        p.prepareToPlay (48000.0, 256);
        p.setStateInformation (restored.getData(), (int) restored.getSize());
        juce::AudioBuffer<float> silence (2, 256);
        silence.clear();
        juce::MidiBuffer midi;
        p.processBlock (silence, midi);
        return saveState (p);
    };
    const juce::MemoryBlock states[] { savedState (20.0f, 150.0f, 6.0f, -50.0f, 300.0f),
                                       savedState (90.0f, 40.0f, -3.0f, -60.0f, 200.0f) };
    // The two states must differ, or a mixed save could not be told apart from a whole one.
    ASSERT_NE (states[0], states[1]);

    LirovanAudioProcessor p;
    // Restored before preparation, so the audio thread starts with state 0's voice already
    // pending.
    p.setStateInformation (states[0].getData(), (int) states[0].getSize());
    p.prepareToPlay (48000.0, 256);
    // Silent blocks learn nothing: the voice a save finds is the one restored,
    // pending or already adopted by the audio thread.
    juce::AudioBuffer<float> silence (2, 256);
    juce::MidiBuffer midi;
    // The audio thread keeps processing silent blocks while the host thread restores and the main
    // thread saves.
    rtcheck::RepeatingThread audio ([&] {
        silence.clear();
        p.processBlock (silence, midi);
    });

    constexpr int restores = 3000;
    std::atomic<bool> restoring { true };
    std::thread host ([&] {
        for (int i = 0; i < restores; ++i)
            p.setStateInformation (states[i % 2].getData(), (int) states[i % 2].getSize());
        restoring = false;
    });

    int saves = 0, mixed = 0;
    int seen[2] {};
    juce::String example;
    while (restoring)
    {
        const auto saved = saveState (p);
        ++saves;
        // A save must equal one of the two states byte for byte; anything else holds parts of
        // both, and the first such save is kept as XML for the failure message.
        if (saved == states[0] || saved == states[1])
            ++seen[saved == states[0] ? 0 : 1];
        else if (++mixed == 1)
            example = stateXml (saved)->toString();
    }
    host.join();
    // The host thread is joined before the audio thread stops, so audio runs throughout the
    // restores.
    audio.stop();

    EXPECT_EQ (mixed, 0) << "saves holding parts of both states, of " << saves << ", e.g.\n"
                         << example;
    // Both states were saved, so saves and restores did overlap.
    EXPECT_GT (seen[0], 0);
    EXPECT_GT (seen[1], 0);
}
