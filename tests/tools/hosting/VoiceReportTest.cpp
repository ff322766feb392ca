#include "VoiceReport.h"
#include "ToolError.h"

#include "PluginProcessor.h"
#include "RenderToolSupport.h"

#include <gtest/gtest.h>

using namespace lirovan::render;

namespace
{
    // The processor after `seconds` of the voice-like signal (its samples,
    // whatever the rate).
    void feedVoice (LirovanAudioProcessor& processor, double seconds, double rate = 48000.0)
    {
        constexpr int block = 512;
        processor.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int start = 0; start < (int) (seconds * rate); start += block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, rendertest::voiceLike (c, start + i));
            processor.processBlock (buffer, midi);
        }
    }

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
    // amount is taken from the state. At 16 kHz the upper bands lie beyond
    // Nyquist: the report leaves them out as the engine does.
    struct Case
    {
        float amount;
        double rate;
    };
    for (const auto [amount, rate] : { Case { 0.7f, 48000.0 }, Case { 0.25f, 48000.0 }, Case { 0.7f, 16000.0 } })
    {
        LirovanAudioProcessor processor;
        processor.parameters.getParameter ("amount")->setValueNotifyingHost (amount);
        feedVoice (processor, 10.0, rate);

        const auto report = voiceReportFromState (stateOf (processor), rate);
        const auto& engine = processor.engine;

        EXPECT_GT (report.voice.back(), 100.0f);
        for (size_t i = 0; i < report.voice.size(); ++i)
            EXPECT_EQ (report.voice[i], engine.publishedVoice[i].load()) << i;
        for (size_t b = 0; b < report.gains.size(); ++b)
        {
            EXPECT_EQ (report.deviations[b], engine.publishedDeviation[b].load()) << b;
            EXPECT_FLOAT_EQ (report.gains[b], engine.publishedGain[b].load()) << b << " at amount " << amount << " at " << rate;
        }
        EXPECT_EQ (report.weight, engine.publishedWeight.load());
    }
}

TEST (RenderVoiceReport, WeightFollowsTheLearnedFramesAtTheRate)
{
    // Half a second of voice: learned, but not yet weighted.
    LirovanAudioProcessor early;
    feedVoice (early, 0.5);
    const auto report = voiceReportFromState (stateOf (early), 48000.0);
    EXPECT_GT (report.voice.back(), 0.0f);
    EXPECT_EQ (report.weight, 0.0f);
    EXPECT_EQ (report.weight, early.engine.publishedWeight.load());
    for (auto g : report.gains)
        EXPECT_EQ (g, 0.0f);

    // The state says its frames were counted at 48 kHz: at another rate they
    // are the same seconds of voice, with the same weight.
    LirovanAudioProcessor later;
    feedVoice (later, 2.0);
    const auto state = stateOf (later);
    const auto report48 = voiceReportFromState (state, 48000.0);
    EXPECT_EQ (report48.weight, later.engine.publishedWeight.load());
    EXPECT_TRUE (toJson (report48).contains ("\"rate\": 48000,"));
    for (double rate : { 22050.0, 96000.0 })
        EXPECT_NEAR (voiceReportFromState (state, rate).weight, report48.weight, 1e-5f) << rate;

    // A state that does not say it (from an older build): the frames are
    // taken as the rate's own, and count for more at a lower rate (fewer
    // frames a second).
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_TRUE (xml->hasAttribute ("voiceRate"));
    xml->removeAttribute ("voiceRate");
    juce::MemoryBlock unsaid;
    juce::AudioProcessor::copyXmlToBinary (*xml, unsaid);
    EXPECT_GT (voiceReportFromState (unsaid, 22050.0).weight, report48.weight);
    EXPECT_TRUE (toJson (voiceReportFromState (unsaid, 22050.0)).contains ("\"rate\": 22050,"));
}

TEST (RenderVoiceReport, StateWithoutVoiceAndBrokenStates)
{
    LirovanAudioProcessor fresh;
    const auto report = voiceReportFromState (stateOf (fresh), 48000.0);
    EXPECT_EQ (report.voice.back(), 0.0f);
    EXPECT_EQ (report.voice.front(), -100.0f);
    EXPECT_EQ (report.weight, 0.0f);
    for (auto g : report.gains)
        EXPECT_EQ (g, 0.0f);
    EXPECT_TRUE (toJson (report).contains ("\"learnedFrames\": 0,"));

    const auto withVoice = [] (const juce::String& voice) {
        juce::XmlElement xml ("STATE");
        xml.setAttribute ("voice", voice);
        xml.createNewChildElement ("PARAM")->setAttribute ("id", "amount");
        xml.getChildByName ("PARAM")->setAttribute ("value", 70.0);
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (xml, bytes);
        return bytes;
    };
    EXPECT_THROW (voiceReportFromState (withVoice ("AAAA"), 48000.0), ToolError);
    EXPECT_THROW (voiceReportFromState (juce::MemoryBlock ("junk", 4), 48000.0), ToolError);
}
