// Restores and saves from host threads while the audio thread plays: the
// last restore wins, and a save stores one whole voice, never bands of one
// and the count of another.

#include "PluginProcessor.h"
#include "ProcessorChecks.h"
#include "SavedState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

namespace
{
    using Voice = lirovan::Engine::Voice;

    // Every element gets `level`, then the element at numBands is overwritten with the count.
    // holdsTheSameVoice reads the levels as all but the last element and the count as the last.
    Voice flatVoice (float level, float count)
    {
        Voice v {};
        v.fill (level);
        v[lirovan::Engine::numBands] = count;
        return v;
    }

    // Every race in studio mode and in live mode: the states restored carry
    // the mode the processor plays in.
    class VoiceRace : public testing::TestWithParam<bool>
    {
    protected:
        // testing::Bool() gives false and then true, so each test runs in studio mode and then in
        // live mode.
        const bool live = GetParam();

        juce::MemoryBlock stateWithVoice (const juce::String& voiceText) const
        {
            return testsupport::stateWithVoice (voiceText, live);
        }

        void prepare (LirovanAudioProcessor& p, double rate, int blockSize) const
        {
            // The mode is set before prepareToPlay, so the preparation already sees the mode that
            // the restored states carry.
            p.parameters.getParameter ("live")->setValueNotifyingHost (live ? 1.0f : 0.0f);
            p.prepareToPlay (rate, blockSize);
        }
    };

    // Returns the voice attribute of a fresh save, or "(unreadable)" when the save does not parse;
    // that text is neither of the texts the tests expect, so it counts as wrong.
    juce::String voiceIn (LirovanAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        return xml != nullptr ? xml->getStringAttribute ("voice") : juce::String ("(unreadable)");
    }

    // Whether a save holds `voice` as the same seconds of voice: its levels,
    // and its count in frames of the rate it says.
    bool holdsTheSameVoice (LirovanAudioProcessor& p, const Voice& voice, double rate)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (xml == nullptr)
            return false;
        const auto saved = lirovan::savedState::voiceFromBase64 (xml->getStringAttribute ("voice"));
        // The levels must match exactly; the last element, the count, is left out here and
        // compared as seconds below.
        if (! saved || ! std::equal (voice.begin(), voice.end() - 1, saved->begin()))
            return false;
        const double savedRate = lirovan::savedState::rateFromText (xml->getStringAttribute ("voiceRate"), saved->back());
        // Compares durations, not frames, within a relative 1e-6. Example: 300 frames at 48000 Hz
        // is 0.00625 s, so a save at 44100 Hz must hold 275.625 frames.
        return savedRate > 0.0 && std::abs (saved->back() / savedRate - voice.back() / rate) < 1e-6 * voice.back() / rate;
    }

    // The host's audio thread: silent blocks (which learn nothing) until
    // stopped.
    class AudioThread
    {
    public:
        // The lambda reads `stop`, which is declared before `thread` and so is constructed first;
        // swapping the two fields would start the thread on an unbuilt atomic.
        explicit AudioThread (LirovanAudioProcessor& p)
            : thread ([this, &p] {
                  juce::AudioBuffer<float> buffer (2, 256);
                  juce::MidiBuffer midi;
                  while (! stop.load())
                  {
                      // Cleared every time, so each block's input is silence.
                      buffer.clear();
                      p.processBlock (buffer, midi);
                  }
              })
        {
        }
        // The tests declare the processor before this object, so this destructor stops and joins
        // the thread before the processor is destroyed.
        ~AudioThread()
        {
            stop.store (true);
            thread.join();
        }

    private:
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    // Waits until the audio thread has started `blocks` blocks after now.
    bool waitForBlocks (LirovanAudioProcessor& p, int blocks)
    {
        // The extra block covers one that was already under way when the count was read and may
        // have started before the caller's change.
        const int target = p.blocksProcessed.load() + blocks + 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (p.blocksProcessed.load() < target)
        {
            // After five seconds this gives up with false, which the callers treat as a stopped
            // audio thread.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
}

TEST_P (VoiceRace, OfTwoQuickRestoresDuringPlaybackTheLastWins)
{
    // The two voices differ in both level and count, so adopting the wrong one shows in either
    // check.
    const auto textA = lirovan::savedState::voiceToBase64 (flatVoice (-50.0f, 300.0f));
    const auto textB = lirovan::savedState::voiceToBase64 (flatVoice (-60.0f, 200.0f));
    const auto stateA = stateWithVoice (textA), stateB = stateWithVoice (textB);

    LirovanAudioProcessor p;
    prepare (p, 48000.0, 256);
    AudioThread audio (p);

    int savedWrong = 0, adoptedWrong = 0;
    for (int i = 0; i < 400; ++i)
    {
        // The order flips each round, so across 400 rounds A is the last restore in half of them
        // and B in the other half.
        const bool bLast = i % 2 == 0;
        const auto& first = bLast ? stateA : stateB;
        const auto& last = bLast ? stateB : stateA;
        const auto& lastText = bLast ? textB : textA;
        const float lastCount = bLast ? 200.0f : 300.0f;

        p.setStateInformation (first.getData(), (int) first.getSize());
        p.setStateInformation (last.getData(), (int) last.getSize());
        // Two blocks started after the restores give the audio thread the chance to take in the
        // last voice.
        ASSERT_TRUE (waitForBlocks (p, 2)) << "the audio thread stopped";

        savedWrong += voiceIn (p) != lastText;
        // The element at numBands of the published voice is the count the engine adopted; it is
        // compared exactly with the last restore's count.
        adoptedWrong += p.engine.publishedVoice[lirovan::Engine::numBands].load() != lastCount;
    }
    EXPECT_EQ (savedWrong, 0) << "saves that kept the first of two restores, in 400";
    EXPECT_EQ (adoptedWrong, 0) << "engines that adopted the first of two restores, in 400";
}

TEST_P (VoiceRace, ASaveStoresOneWholeVoiceWhateverHappensMeanwhile)
{
    // Voices that differ in every number, so any mix shows.
    const auto textA = lirovan::savedState::voiceToBase64 (flatVoice (-50.0f, 300.0f));
    const auto textB = lirovan::savedState::voiceToBase64 (flatVoice (-60.0f, 200.0f));
    const auto stateA = stateWithVoice (textA), stateB = stateWithVoice (textB), voiceless = stateWithVoice ({});

    LirovanAudioProcessor p;
    prepare (p, 48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };

    {
        AudioThread audio (p);

        // The host restoring presets, and the user pressing Start over.
        std::thread restorer ([&] {
            // Five states in a cycle that includes a voiceless one, whose save text is empty; the
            // check below allows that.
            const juce::MemoryBlock* states[] { &stateA, &stateB, &stateA, &voiceless, &stateB };
            for (int i = 0; ! stop.load(); ++i)
            {
                const auto& s = *states[i % 5];
                p.setStateInformation (s.getData(), (int) s.getSize());
                // Requests a relearn on every seventh restore (i = 3, 10, 17, …) while restores
                // continue.
                if (i % 7 == 3)
                    p.engine.relearnRequested.store (true);
                restores.fetch_add (1);
                // The 50 µs pause leaves room for saves in between.
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
        });

        int saves = 0, mixed = 0;
        juce::String example;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
        while (std::chrono::steady_clock::now() < end)
        {
            const auto text = voiceIn (p);
            ++saves;
            // A save is mixed only if it is non-empty and matches neither whole voice text.
            if (text != textA && text != textB && text.isNotEmpty())
            {
                ++mixed;
                example = text;
            }
        }
        stop.store (true);
        restorer.join();

        std::printf ("%d saves against %d restores\n", saves, restores.load());
        // Requires at least 100 restores in the 1.5 s, so that saves really did overlap restores.
        EXPECT_GT (restores.load(), 100);
        EXPECT_EQ (mixed, 0) << "saves holding a mix of voices, e.g. " << example;
    }
}

// The preparations switch the rate: the voice is kept as the same seconds,
// its count in frames of one rate or the other.
TEST_P (VoiceRace, ASaveDuringARepreparationStoresTheVoice)
{
    const auto voiceA = flatVoice (-50.0f, 300.0f);
    const auto textA = lirovan::savedState::voiceToBase64 (voiceA);
    const auto stateA = stateWithVoice (textA);

    LirovanAudioProcessor p;
    prepare (p, 48000.0, 256);
    p.setStateInformation (stateA.getData(), (int) stateA.getSize());
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        buffer.clear();
        // One block is processed after the restore and before the re-preparations start on another
        // thread.
        p.processBlock (buffer, midi);
    }

    std::atomic<bool> stop { false };
    std::thread host ([&] {
        for (int i = 0; i < 300; ++i)
            p.prepareToPlay (i % 2 == 0 ? 44100.0 : 48000.0, 64 << (i % 4));
        stop.store (true);
    });

    int saves = 0, wrong = 0;
    // Saves go on until the host thread has finished all 300 preparations.
    while (! stop.load())
    {
        ++saves;
        if (! holdsTheSameVoice (p, voiceA, 48000.0))
            ++wrong;
    }
    host.join();

    EXPECT_GT (saves, 10);
    EXPECT_EQ (wrong, 0) << "of " << saves << " saves";
    EXPECT_EQ (voiceIn (p), textA) << "back at 48 kHz";
}

// Names the two instantiations Studio for false and Live for true.
INSTANTIATE_TEST_SUITE_P (Modes, VoiceRace, testing::Bool(),
                          [] (const testing::TestParamInfo<bool>& mode) { return mode.param ? "Live" : "Studio"; });
