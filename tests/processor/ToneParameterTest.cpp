// The Tone parameter as the processor hands it to the engine, and in states
// saved before it existed.

#include "ProcessorChecks.h"

#include <gtest/gtest.h>

#include <limits>

using testsupport::setPlain;

TEST (ToneParameter, ReachesTheEngineInRangeAndFromTheFirstSample)
{
    LirovanAudioProcessor p;
    setPlain (p, "tone", -4.0f);
    p.prepareToPlay (48000.0, 512);
    // In force from the preparation on, not glided to from neutral.
    EXPECT_EQ (p.engine.toneTarget, -4.0f);
    EXPECT_EQ (p.engine.tone, -4.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto blockWithRawTone = [&] (float raw) {
        p.parameters.getRawParameterValue ("tone")->store (raw);
        buffer.clear();
        p.processBlock (buffer, midi);
        return p.engine.toneTarget;
    };

    // A host's value is taken as it is, kept in range, and one that is no
    // number leaves the last good one.
    const std::pair<float, float> cases[] {
        { 2.5f, 2.5f },
        { 9.0f, 6.0f },
        { -9.0f, -6.0f },
        { std::numeric_limits<float>::quiet_NaN(), -6.0f },
        { 1.0f, 1.0f },
        { std::numeric_limits<float>::infinity(), 1.0f },
        { 0.0f, 0.0f },
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ (blockWithRawTone (raw), expected) << raw;
}

// A project saved before the tone existed has no "tone": it opens neutral,
// whatever the instance had; the others are restored as saved.
TEST (ToneParameter, AStateWithoutItOpensNeutral)
{
    LirovanAudioProcessor source;
    setPlain (source, "amount", 40.0f);
    setPlain (source, "tone", 5.0f);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    auto* stored = xml->getChildByAttribute ("id", "tone");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getDoubleAttribute ("value"), 5.0);
    xml->removeChildElement (stored, true);
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);

    LirovanAudioProcessor p;
    setPlain (p, "tone", -3.0f);
    p.setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_EQ (p.parameters.getRawParameterValue ("tone")->load(), 0.0f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("amount")->load(), 40.0f);

    // Saved with it, it comes back.
    LirovanAudioProcessor q;
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (q.parameters.getRawParameterValue ("tone")->load(), 5.0f);
}
