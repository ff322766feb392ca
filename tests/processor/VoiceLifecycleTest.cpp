// The learned voice through what hosts do to a plug-in: preparing it again,
// restoring states with and without a voice, Start over in between; and the
// parameters a preparation starts from.

#include "PluginProcessor.h"
#include "ProcessorChecks.h"
#include "SavedState.h"
#include "CorrectionCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
    using Voice = lirovan::Engine::Voice;

    void setParameter (LirovanAudioProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    void playSilence (LirovanAudioProcessor& p, int blocks, int blockSize = 512);

    // A voice-like signal; `pitch` moves its partials, so that voices learned
    // from different pitches differ. Ends with enough silence that no frame
    // to come holds any of it (nothing more is learned).
    void play (LirovanAudioProcessor& p, double seconds, double pitch = 220.0, int blockSize = 512, double rate = 48000.0)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        long t = 0;
        for (int b = 0; b < (int) (seconds * rate / blockSize); ++b)
        {
            for (int i = 0; i < blockSize; ++i, ++t)
            {
                const double s = (double) t / rate;
                const auto x = (float) (0.05 * std::sin (2 * M_PI * pitch * s) + 0.03 * std::sin (2 * M_PI * 2 * pitch * s)
                                        + 0.02 * std::sin (2 * M_PI * 2500 * s));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            p.processBlock (buffer, midi);
        }
        playSilence (p, (4096 + 1024) / blockSize + 1, blockSize);
    }

    // Blocks of digital silence: they adopt what is pending, and learn
    // nothing once the input ring holds only silence.
    void playSilence (LirovanAudioProcessor& p, int blocks, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    }

    juce::MemoryBlock save (LirovanAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void restore (LirovanAudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // The "voice" text of a saved state ("" when it holds none).
    juce::String voiceIn (const juce::MemoryBlock& block)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        return xml != nullptr ? xml->getStringAttribute ("voice") : juce::String ("(unreadable)");
    }

    using testsupport::stateWithVoice;

    // The voice text with its count multiplied by `factor`.
    juce::String withCountTimes (const juce::String& voiceText, float factor)
    {
        auto voice = lirovan::savedState::voiceFromBase64 (voiceText);
        if (! voice)
            return "(no voice)";
        voice->back() *= factor;
        return lirovan::savedState::voiceToBase64 (*voice);
    }

    // The saved state's root with one attribute set (or removed, given "").
    juce::MemoryBlock withAttribute (const juce::MemoryBlock& block, const char* name, const juce::String& value)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (value.isEmpty())
            xml->removeAttribute (name);
        else
            xml->setAttribute (name, value);
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    Voice flatVoice (float level, float count)
    {
        Voice v {};
        v.fill (level);
        v[lirovan::Engine::numBands] = count;
        return v;
    }

    // The engine runs with `voice` at full correction: its levels, its count
    // and the gains a restore of it gives at once.
    // With `takenOver` (restored, or kept through a preparation) the gains are
    // at their targets at once; a voice still being learned may glide.
    void expectRunningWith (const LirovanAudioProcessor& p, const juce::String& voiceText, const char* name, bool takenOver)
    {
        const auto& e = p.engine;
        if (voiceText.isEmpty())
        {
            EXPECT_EQ (e.learnedFrames, 0.0f) << name;
            for (int b = 0; b < lirovan::Engine::numBands; ++b)
                EXPECT_EQ (e.currentGain[(size_t) b], 0.0f) << name << " band " << b;
            return;
        }

        const auto voice = lirovan::savedState::voiceFromBase64 (voiceText);
        ASSERT_TRUE (voice.has_value()) << name;
        EXPECT_EQ (e.learnedFrames, (*voice)[lirovan::Engine::numBands]) << name;
        float correction[lirovan::Engine::numBands], deviation[lirovan::Engine::numBands];
        lirovan::correctionFor (voice->data(), correction, deviation);
        const float weight = e.correctionWeight (e.learnedFrames);
        for (int b = 0; b < lirovan::Engine::numBands; ++b)
        {
            EXPECT_EQ (e.bandLevel[(size_t) b], (*voice)[(size_t) b]) << name << " band " << b;
            EXPECT_EQ (e.targetGain[(size_t) b], correction[b] * weight) << name << " band " << b;
            if (takenOver)
            {
                EXPECT_EQ (e.currentGain[(size_t) b], e.targetGain[(size_t) b]) << name << " band " << b;
            }
        }
    }
}

// Each scenario ends without a block after its last action: the save then
// holds the voice the user expects, and after a few silent blocks the engine
// runs with it.
TEST (VoiceLifecycle, TheVoiceTheUserExpectsAfterEachHostAction)
{
    const auto restoredText = lirovan::savedState::voiceToBase64 (flatVoice (-50.0f, 300.0f));
    const auto restored = stateWithVoice (restoredText);
    const auto voiceless = stateWithVoice ({});
    const auto damaged = stateWithVoice ("not a voice at all");

    using Step = std::function<juce::String (LirovanAudioProcessor&)>; // returns the voice now expected
    const auto learned = [] (LirovanAudioProcessor& p)
    {
        const auto v = voiceIn (save (p));
        return v.isEmpty() ? juce::String ("(nothing learned)") : v;
    };
    const auto startOver = [] (LirovanAudioProcessor& p) { p.engine.relearnRequested.store (true); };

    struct Case { const char* name; Step steps; bool takenOver = true; };
    const Case cases[] {
        { "learn 7 s, prepare again at another block size",
          [&] (auto& p) { play (p, 7.0); const auto v = learned (p); p.prepareToPlay (48000.0, 128); return v; } },
        { "learn 7 s, prepare again at another rate (the count is the same seconds there)",
          [&] (auto& p) { play (p, 7.0); const auto v = learned (p); p.prepareToPlay (96000.0, 512); return withCountTimes (v, 2.0f); } },
        { "learn 7 s, prepare again twice",
          [&] (auto& p) { play (p, 7.0); const auto v = learned (p); p.prepareToPlay (44100.0, 64); p.prepareToPlay (48000.0, 512); return v; } },
        { "restore, Start over, learn, prepare again",
          [&] (auto& p) { restore (p, restored); playSilence (p, 2); startOver (p); play (p, 4.0, 330.0);
                          const auto v = learned (p); p.prepareToPlay (48000.0, 256); return v; } },
        { "restore during playback, prepare again before the next block",
          [&] (auto& p) { play (p, 3.0); restore (p, restored); p.prepareToPlay (48000.0, 256); return restoredText; } },
        { "learn, Start over, prepare again",
          [&] (auto& p) { play (p, 3.0); startOver (p); p.prepareToPlay (48000.0, 256); return juce::String(); } },
        { "learn, restore a state without a voice",
          [&] (auto& p) { play (p, 3.0); restore (p, voiceless); return juce::String(); } },
        { "restore, restore a state without a voice, prepare again",
          [&] (auto& p) { restore (p, restored); playSilence (p, 2); restore (p, voiceless); p.prepareToPlay (48000.0, 256); return juce::String(); } },
        { "learn, restore a damaged voice",
          [&] (auto& p) { play (p, 3.0); const auto v = learned (p); restore (p, damaged); return v; }, false },
        { "learn, Start over, restore (the restore is later)",
          [&] (auto& p) { play (p, 3.0); startOver (p); restore (p, restored); return restoredText; } },
        { "learn, restore, Start over (Start over is later)",
          [&] (auto& p) { play (p, 3.0); restore (p, restored); startOver (p); return juce::String(); } },
    };

    for (const auto& c : cases)
    {
        LirovanAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto expected = c.steps (p);

        EXPECT_EQ (voiceIn (save (p)), expected) << c.name << ": the save right after";
        playSilence (p, 3);
        EXPECT_EQ (voiceIn (save (p)), expected) << c.name << ": the save after three blocks";
        expectRunningWith (p, expected, c.name, c.takenOver);
    }
}

// A preparation starts Amount and High pass at their parameters' values:
// the first frame already runs at them.
TEST (VoiceLifecycle, AmountAndHighPassStartAtTheirValuesFromTheFirstFrame)
{
    struct Case { const char* id; float value; float lirovan::Engine::* member; float expected; };
    const Case cases[] {
        { "amount", 0.0f, &lirovan::Engine::amount, 0.0f },
        { "amount", 100.0f, &lirovan::Engine::amount, 1.0f },
        { "highpass", 400.0f, &lirovan::Engine::highPass, 400.0f },
        { "highpass", 90.0f, &lirovan::Engine::highPass, 90.0f },
    };
    for (const auto& c : cases)
        for (double rate : { 44100.0, 96000.0 })
        {
            LirovanAudioProcessor p;
            p.prepareToPlay (48000.0, 512);
            play (p, 0.5);
            setParameter (p, c.id, c.value);
            p.prepareToPlay (rate, 1024); // before any block at this value
            playSilence (p, 1, 1024);     // exactly one frame
            EXPECT_NEAR (p.engine.*(c.member), c.expected, c.expected * 1.0e-6f) << c.id << " " << c.value << " at " << rate;
        }
}

// A project saved at Amount 0 with a learned voice: from its first sample
// the output is the input, delayed.
TEST (VoiceLifecycle, AProjectSavedAtAmountZeroPlaysTheInputFromItsStart)
{
    LirovanAudioProcessor learner;
    learner.prepareToPlay (48000.0, 512);
    play (learner, 7.0);
    setParameter (learner, "amount", 0.0f);
    const auto project = save (learner);
    ASSERT_TRUE (voiceIn (project).isNotEmpty());

    LirovanAudioProcessor p;
    restore (p, project);
    p.prepareToPlay (48000.0, 512);
    ASSERT_GT (p.engine.learnedFrames, 100.0f);

    constexpr int blockSize = 512, blocks = 40, latency = 4096;
    std::vector<float> input, output;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double s = (double) (b * blockSize + i) / 48000.0;
            const auto x = (float) (0.3 * std::sin (2 * M_PI * 180 * s) + 0.2 * std::sin (2 * M_PI * 1300 * s));
            input.push_back (x);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        p.processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }

    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t n = latency; n < output.size(); ++n)
        if (const double error = std::abs ((double) output[n] - (double) input[n - latency]); error > worst)
        {
            worst = error;
            worstAt = n - latency;
        }
    // Only the transform's rounding: a correction would differ by 1e-3 and more.
    EXPECT_LT (worst, 1.0e-5) << "at input sample " << worstAt;
}

// A project saved at 48 kHz with two seconds of voice learned (correction
// weight one half) opened in sessions at other rates: the voice is the same
// seconds there, so the same weight. A state that does not say at which rate
// its voice was counted, or says it of another count (an older build saved
// its own voice next to the attribute it kept), is read as counted at the
// rate it is opened at.
TEST (VoiceLifecycle, AVoiceKeepsItsWeightInASessionAtAnotherRate)
{
    LirovanAudioProcessor learner;
    learner.prepareToPlay (48000.0, 512);
    play (learner, 2.1);
    const float learnedFrames = learner.engine.learnedFrames;
    const float weight = learner.engine.publishedWeight.load();
    ASSERT_GT (weight, 0.2f);
    ASSERT_LT (weight, 0.8f);
    const auto project = save (learner);
    const auto voiceText = voiceIn (project);
    ASSERT_TRUE (voiceText.isNotEmpty());

    const auto unsaid = withAttribute (project, "voiceRate", {});
    const auto otherCount = withAttribute (project, "voiceRate", "48000 12");
    struct Case
    {
        const char* name;
        const juce::MemoryBlock& state;
        double rate;
        bool sameSeconds;
    };
    const Case cases[] {
        { "at 44.1 kHz", project, 44100.0, true },
        { "at 96 kHz", project, 96000.0, true },
        { "at 192 kHz", project, 192000.0, true },
        { "at 16 kHz", project, 16000.0, true },
        { "at 48 kHz", project, 48000.0, true },
        { "rate not said, at 48 kHz", unsaid, 48000.0, true },
        { "rate not said, at 96 kHz", unsaid, 96000.0, false },
        { "rate said of another count, at 96 kHz", otherCount, 96000.0, false },
    };
    for (const auto& c : cases)
    {
        for (bool beforePreparation : { true, false })
        {
            const auto name = juce::String (c.name) + (beforePreparation ? ", restored before the preparation" : ", restored during playback");
            LirovanAudioProcessor p;
            if (beforePreparation)
                restore (p, c.state);
            p.prepareToPlay (c.rate, 512);
            if (! beforePreparation)
            {
                playSilence (p, 2);
                restore (p, c.state);
            }
            playSilence (p, 1);

            const float frames = c.sameSeconds ? (float) (learnedFrames * c.rate / 48000.0) : learnedFrames;
            EXPECT_NEAR (p.engine.learnedFrames, frames, frames * 1e-6f) << name;
            if (c.sameSeconds)
                EXPECT_NEAR (p.engine.publishedWeight.load(), weight, 1e-4f) << name;
            else
                EXPECT_LT (p.engine.publishedWeight.load(), weight - 0.1f) << name << ": as before the rate was saved";

            // Saved again, the voice says the rate it is now counted at.
            const auto again = save (p);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
            ASSERT_NE (xml, nullptr) << name;
            const auto rateText = xml->getStringAttribute ("voiceRate");
            EXPECT_EQ (rateText.upToFirstOccurrenceOf (" ", false, false).getDoubleValue(), c.rate) << name << ": " << rateText;
        }
    }
}

// Projects move between builds: one that knows no "voiceRate" reads the
// voice alone, which is written exactly as before.
TEST (VoiceLifecycle, TheVoiceIsSavedAsBeforeWithItsRateBesideIt)
{
    LirovanAudioProcessor p;
    p.prepareToPlay (96000.0, 512);
    play (p, 2.0, 220.0, 512, 96000.0);
    const auto state = save (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);

    const auto voice = lirovan::savedState::voiceFromBase64 (xml->getStringAttribute ("voice"));
    ASSERT_TRUE (voice.has_value());
    EXPECT_EQ (xml->getStringAttribute ("voice").length(), 252);
    EXPECT_EQ (voice->back(), p.engine.learnedFrames);
    ASSERT_EQ (voice->back(), std::round (voice->back())) << "learned frames are whole";
    EXPECT_EQ (xml->getStringAttribute ("voiceRate"), "96000 " + juce::String ((int) voice->back()));
    EXPECT_EQ (xml->getNumChildElements(), p.getParameters().size());
}
