// The built VST3 bundle in JUCE 7.0.5's own VST3 host: its window opened
// on a (virtual) display, resized, automated and closed, three times over,
// while another thread processes audio. CTest runs this under Xvfb with a
// window manager (EditorInVst3Host); without a display it is skipped.

#include "HostedBundle.h"
#include "RealtimeSupport.h"
#include "ScopedSettingsFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// Runs steps on the message thread, each after its own pause, while the
// dispatch loop runs; stops the loop after the last step or on time-out.
class Script : private juce::Timer
{
public:
    void then (int pauseMs, std::function<void()> step) { steps.push_back ({ pauseMs, std::move (step) }); }

    bool run (int timeoutMs)
    {
        deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        due = juce::Time::getMillisecondCounter() + (juce::uint32) (steps.empty() ? 0 : steps.front().first);
        startTimer (10);
        juce::MessageManager::getInstance()->runDispatchLoop();
        return next == steps.size();
    }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return finish();
        if (now < due)
            return;

        steps[next++].second();
        if (next == steps.size())
            return finish();
        due = juce::Time::getMillisecondCounter() + (juce::uint32) steps[next].first;
    }

    void finish()
    {
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    std::vector<std::pair<int, std::function<void()>>> steps;
    size_t next = 0;
    juce::uint32 due = 0, deadline = 0;
};
} // namespace

TEST (HostedEditor, OpensResizesAndClosesRepeatedlyWhileAudioRuns)
{
    const auto bundle = juce::SystemStats::getEnvironmentVariable ("LIROVAN_VST3_BUNDLE", {});
    if (bundle.isEmpty() || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display and LIROVAN_VST3_BUNDLE (ctest runs it as EditorInVst3Host)";

    ScopedSettingsFolder folder; // the plug-in keeps its window scale there

    testsupport::Hosted hosted (juce::File (bundle), 256);
    auto* instance = &*hosted;
    EXPECT_EQ (instance->getName(), "DA Lirovan");
    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 256);

    rtcheck::AudioThread audio (*instance, 2, 256, 7, 2);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Random random (5);

    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), 7);

    Script script;
    const juce::Point<int> opened[] { { 688, 478 }, { 1032, 717 }, { 1032, 717 } };

    for (int cycle = 0; cycle < 3; ++cycle)
    {
        script.then (cycle == 0 ? 100 : 200, [&, cycle]
        {
            editor.reset (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            editor->addToDesktop (juce::ComponentPeer::windowIsResizable | juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
            EXPECT_EQ (editor->getWidth(), opened[cycle].x) << "cycle " << cycle;
            EXPECT_EQ (editor->getHeight(), opened[cycle].y) << "cycle " << cycle;
        });

        // Automation while the window is open.
        for (int k = 0; k < 4; ++k)
            script.then (60, [&]
            {
                for (auto* p : parameters)
                    if (p->getName (64) != "Bypass")
                        p->setValueNotifyingHost (random.nextFloat());
            });

        script.then (100, [&] { editor->setSize (3000, 900); });
        script.then (150, [&]
        {
            // Held within the largest size and the window's proportions.
            EXPECT_LE (editor->getWidth(), 1720);
            EXPECT_LE (editor->getHeight(), 1195);
            EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 688.0 / 478.0, 0.01);
            editor->setSize (100, 100);
        });
        script.then (150, [&]
        {
            EXPECT_GE (editor->getWidth(), 481);
            EXPECT_GE (editor->getHeight(), 334);
            editor->setSize (1032, 717);
        });
        script.then (150, [&]
        {
            EXPECT_EQ (editor->getWidth(), 1032);
            EXPECT_EQ (editor->getHeight(), 717);
            EXPECT_TRUE (editor->isShowing());
            editor.reset(); // the host closes the window; the plug-in keeps the scale
        });
    }

    const int blocksBefore = audio.blocks.load();
    script.then (200, [] {});

    // Each window prints its help-text audit once, from inside the plug-in.
    ::setenv ("DA_TIPS", "1", 1);
    testing::internal::CaptureStdout();
    const bool finished = script.run (30000);
    const juce::String printed (testing::internal::GetCapturedStdout());
    ::unsetenv ("DA_TIPS");
    ASSERT_TRUE (finished) << "timed out";

    juce::StringArray headers;
    headers.addLines (printed);
    headers.removeEmptyStrings();
    for (int i = headers.size(); --i >= 0;)
        if (! headers[i].startsWith ("---"))
            headers.remove (i);
    EXPECT_EQ (headers.size(), 3) << printed;
    for (const auto& header : headers)
    {
        EXPECT_TRUE (header.contains ("LirovanAudioProcessorEditor")) << header;
        EXPECT_TRUE (header.endsWith (" (560x400)")) << header;
    }
    EXPECT_TRUE (printed.contains ("Pop-up help: on or off")) << printed;
    EXPECT_FALSE (printed.contains ("NO HELP TEXT")) << printed;

    EXPECT_GT (audio.blocks.load(), blocksBefore); // audio never stopped
    audio.stop();
    EXPECT_TRUE (audio.finite.load());
    EXPECT_GT (audio.blocks.load(), 100);

    // The host releases and deletes the plug-in as it goes.
}
