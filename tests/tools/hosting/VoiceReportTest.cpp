/*
 * Tests that voiceReportFromState rebuilds the figures the engine publishes after processing, from
 * a saved state and a sample rate alone: the voice profile, deviations, gains and weight. A
 * processor runs the voice-like stereo signal in 512-sample blocks at 48 kHz, and its saved state
 * goes to the report. The report is then compared with the engine's published atomics. States that
 * cannot be read must raise ToolError.
 */
#include "VoiceReport.h"
#include "ToolError.h"

#include "PluginProcessor.h"
#include "RenderToolSupport.h"

#include <gtest/gtest.h>

using namespace lirovan::render;

namespace
{
    // The processor after `seconds` of the voice-like signal at 48 kHz.
    void feedVoice (LirovanAudioProcessor& processor, double seconds)
    {
        constexpr int block = 512;
        // Whole blocks only: the loop runs while start is under the sample count, so 0.5 s (24000
        // samples) feeds 47 blocks, 24064 samples.
        processor.prepareToPlay (48000.0, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int start = 0; start < (int) (seconds * 48000.0); start += block)
        {
            // The one buffer is refilled before each call because processBlock works on it in
            // place.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, rendertest::voiceLike (c, start + i));
            processor.processBlock (buffer, midi);
        }
    }

    // The same bytes getStateInformation writes, which is what the report reads.
    juce::MemoryBlock stateOf (LirovanAudioProcessor& processor)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }
}

TEST (RenderVoiceReport, FromTheSavedStateMatchesWhatTheEngineShows)
{
    // Long enough for the weight to reach 1 and the gains to settle; the
    // amount is taken from the state.
    for (const float amount : { 0.7f, 0.25f })
    {
        LirovanAudioProcessor processor;
        processor.parameters.getParameter ("amount")->setValueNotifyingHost (amount);
        feedVoice (processor, 10.0);

        // Voice, deviations and weight must equal the engine's values exactly, so the report has
        // to redo the engine's arithmetic; only the gains get float tolerance.
        const auto report = voiceReportFromState (stateOf (processor), 48000.0);
        const auto& engine = processor.engine;

        // A fresh processor has 0 in the last voice entry; above 100 shows that learning happened.
        EXPECT_GT (report.voice.back(), 100.0f);
        for (size_t i = 0; i < report.voice.size(); ++i)
            EXPECT_EQ (report.voice[i], engine.publishedVoice[i].load()) << i;
        for (size_t b = 0; b < report.gains.size(); ++b)
        {
            EXPECT_EQ (report.deviations[b], engine.publishedDeviation[b].load()) << b;
            EXPECT_FLOAT_EQ (report.gains[b], engine.publishedGain[b].load()) << b << " at amount " << amount;
        }
        EXPECT_EQ (report.weight, engine.publishedWeight.load());
    }
}

TEST (RenderVoiceReport, WeightFollowsTheLearnedFramesAtTheRate)
{
    // Half a second of voice: learned, but not yet weighted.
    LirovanAudioProcessor early;
    // Half a second is 47 blocks.
    feedVoice (early, 0.5);
    const auto report = voiceReportFromState (stateOf (early), 48000.0);
    EXPECT_GT (report.voice.back(), 0.0f);
    // A zero weight must also give zero gains.
    EXPECT_EQ (report.weight, 0.0f);
    EXPECT_EQ (report.weight, early.engine.publishedWeight.load());
    for (auto g : report.gains)
        EXPECT_EQ (g, 0.0f);

    // The same frames count for more at a lower rate (fewer frames a second).
    LirovanAudioProcessor later;
    feedVoice (later, 2.0);
    // One saved state, read at two sample rates.
    const auto state = stateOf (later);
    const float at48 = voiceReportFromState (state, 48000.0).weight;
    EXPECT_EQ (at48, later.engine.publishedWeight.load());
    EXPECT_GT (voiceReportFromState (state, 22050.0).weight, at48);
}

TEST (RenderVoiceReport, StateWithoutVoiceAndBrokenStates)
{
    // With nothing learned: last voice entry 0, first entry -100, zero weight and gains, and JSON
    // reporting learnedFrames 0.
    LirovanAudioProcessor fresh;
    const auto report = voiceReportFromState (stateOf (fresh), 48000.0);
    EXPECT_EQ (report.voice.back(), 0.0f);
    EXPECT_EQ (report.voice.front(), -100.0f);
    EXPECT_EQ (report.weight, 0.0f);
    for (auto g : report.gains)
        EXPECT_EQ (g, 0.0f);
    EXPECT_TRUE (toJson (report).contains ("\"learnedFrames\": 0,"));

    // Builds a state by hand: a STATE element with a voice attribute and one amount PARAM, wrapped
    // by copyXmlToBinary as a processor's state is; only the voice text varies.
    const auto withVoice = [] (const juce::String& voice) {
        juce::XmlElement xml ("STATE");
        xml.setAttribute ("voice", voice);
        xml.createNewChildElement ("PARAM")->setAttribute ("id", "amount");
        xml.getChildByName ("PARAM")->setAttribute ("value", 70.0);
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (xml, bytes);
        return bytes;
    };
    // An unusable voice attribute and bytes that are not a wrapped state both raise ToolError
    // rather than yielding a report.
    EXPECT_THROW (voiceReportFromState (withVoice ("AAAA"), 48000.0), ToolError);
    EXPECT_THROW (voiceReportFromState (juce::MemoryBlock ("junk", 4), 48000.0), ToolError);
}
