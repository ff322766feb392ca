// The three threads of a running plug-in at once, for a second and a half:
// the audio thread (processBlock, with automation between blocks as a
// wrapper delivers it), a host state thread (saving and restoring a learned
// voice in a loop) and the message thread running the real editor (its
// timers fire from JUCE 7.0.5's message loop: the body follows the block
// counter and the engine's published weight, the meters take their taps, the
// strip shows the match readout) while its controls are moved, Start over is
// pressed, the theme is switched, the meter mode changes and the whole window
// is painted. The window is closed while audio still runs.
//
// Built normally it is a stress run; built with ThreadSanitizer
// (scripts/sanitize.sh) every unsynchronised access between the threads is a
// reported race and fails the run.

#include "RealtimeSupport.h"

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "IoStrip.h"
#include "LevelMeter.h"
#include "ScalingEditor.h"
#include "ScopedSettingsFolder.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
    constexpr double rate = 48000.0;

    // Works the editor from the message thread on a timer of its own.
    struct Conductor : juce::Timer
    {
        LirovanAudioProcessor& processor;
        family::ScalingEditor* editor = nullptr;
        const double start = juce::Time::getMillisecondCounterHiRes();
        std::minstd_rand random { 17 };
        static constexpr int minimumTicks = 40;
        int ticks = 0, ticksClosed = 0, paints = 0;
        bool sawAudioRunning = false, sawLoudness = false;

        explicit Conductor (LirovanAudioProcessor& p)
            : processor (p), editor (dynamic_cast<family::ScalingEditor*> (p.createEditorIfNeeded()))
        {
            startTimer (20);
        }

        ~Conductor() override
        {
            stopTimer();
            closeEditor();
        }

        LirovanAudioProcessorEditor& body() const { return *dynamic_cast<LirovanAudioProcessorEditor*> (editor->content.get()); }

        void closeEditor()
        {
            if (editor == nullptr)
                return;
            processor.editorBeingDeleted (editor);
            delete editor;
            editor = nullptr;
        }

        float anywhere() { return (float) (random() % 1000) / 1000.0f; }

        void timerCallback() override
        {
            const double elapsed = juce::Time::getMillisecondCounterHiRes() - start;
            ++ticks;

            if (editor != nullptr)
            {
                auto& b = body();
                sawAudioRunning |= b.audioRunning;
                sawLoudness |= editor->inMeter->loudest > 0.0f;

                // The user at the controls.
                b.amountKnob.setValue (100.0 * anywhere(), juce::sendNotificationSync);
                b.highPassKnob.setValue (20.0 + 380.0 * anywhere(), juce::sendNotificationSync);
                editor->strip->inKnob.setValue (-6.0 + 12.0 * anywhere(), juce::sendNotificationSync);
                editor->strip->outKnob.setValue (-6.0 + 12.0 * anywhere(), juce::sendNotificationSync);
                if (ticks % 5 == 0)
                    b.listenButton.setToggleState (! b.listenButton.getToggleState(), juce::sendNotificationSync);
                if (ticks % 7 == 0)
                    editor->strip->matchButton.setToggleState (! editor->strip->matchButton.getToggleState(), juce::sendNotificationSync);
                if (ticks % 11 == 0)
                    b.startOverButton.onClick();
                if (ticks % 13 == 0)
                    b.switchTheme();
                if (ticks % 17 == 0)
                    family::writeSetting (family::familySettingsOptions(), "truePeak", ticks % 34 == 0);

                // What the host's window would show: the body's voice
                // display, the strip's readout and both meters.
                if (ticks % 3 == 0)
                {
                    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
                    paints += image.isValid() ? 1 : 0;
                }

                // The host closes the window while audio still runs. (Under
                // ThreadSanitizer painting is slow: the run lasts until the
                // timers have had enough ticks, too.)
                if (elapsed > 1500.0 && ticks >= minimumTicks)
                    closeEditor();
            }
            else if (++ticksClosed > 10)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }
    };
}

TEST (ThreadsTogether, AudioStateAndEditorThreads)
{
    // The theme switch and the meter mode write settings files: into a
    // folder of this test's own, set before any thread starts.
    const ScopedSettingsFolder settings;

    LirovanAudioProcessor processor;
    ASSERT_TRUE (processor.setBusesLayout (rtcheck::layoutFor (2)));
    processor.prepareToPlay (rate, 1024);

    juce::MidiBuffer midi;
    testsupport::Talker talker (rate, 5);
    juce::AudioBuffer<float> buffer (2, 2048);

    // A learned voice for the state thread to restore.
    for (int i = 0; i < (int) (rate * 5 / 1024); ++i)
    {
        talker.fill (buffer, 1024);
        processor.processBlock (buffer, midi);
    }
    juce::MemoryBlock learned;
    processor.getStateInformation (learned);
    ASSERT_GT (learned.getSize(), 0u);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, restores { 0 };

    std::thread audio ([&]
    {
        std::minstd_rand random (3);
        auto& amount = *processor.parameters.getParameter ("amount");
        auto& bypass = *processor.parameters.getParameter ("bypass");
        while (running.load())
        {
            const int b = blocks.load();
            if (b % 200 == 0 || b % 200 == 60)
                bypass.setValueNotifyingHost (b % 200 == 0 ? 1.0f : 0.0f);
            if (b % 5 == 0)
                amount.setValueNotifyingHost ((float) (random() % 100) / 100.0f);

            const int n = 1 + (int) (random() % 2048);
            talker.fill (buffer, n);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            processor.processBlock (block, midi);
            blocks.fetch_add (1);
            // Roughly the pace of a host's audio callback, a little faster.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    std::thread state ([&]
    {
        while (running.load())
        {
            processor.setStateInformation (learned.getData(), (int) learned.getSize());
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            restores.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    int paints = 0, ticks = 0;
    bool sawAudioRunning = false, sawLoudness = false;
    {
        Conductor conductor (processor);
        ASSERT_NE (conductor.editor, nullptr);
        juce::MessageManager::getInstance()->runDispatchLoop();
        paints = conductor.paints;
        ticks = conductor.ticks;
        sawAudioRunning = conductor.sawAudioRunning;
        sawLoudness = conductor.sawLoudness;
    }

    running.store (false);
    audio.join();
    state.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (restores.load(), 10);
    EXPECT_GE (ticks, Conductor::minimumTicks);
    EXPECT_GE (paints, Conductor::minimumTicks / 3);
    EXPECT_TRUE (sawAudioRunning) << "the body's timer never saw audio run";
    EXPECT_TRUE (sawLoudness) << "the input meter never took a reading";
}
