// The window opened and closed a hundred times while one thread plays audio
// through the plug-in and another replaces its whole state in a loop (light,
// dark, no theme of its own, other parameters, a learned voice, damaged
// bytes), and resized on every open: to its smallest and largest size, and
// beyond both. Without a display, and as a real window on the (virtual)
// desktop.
//
// (Through JUCE 7.0.5's own VST3 host the same loop does not survive a
// hundred windows for reasons of that host: it answers an embedded window's
// resize later through a raw pointer to the embedding component, which may
// be gone by then, and an X error for a window it has just destroyed ends
// the process. The built VST3's window is opened in a host by
// HostedEditorTest.)
//
// Built with the sanitizers and JUCE 7.0.5's leak detector
// (scripts/sanitize-editor.sh) every open and close is also checked for
// leaks, use after free and undefined behaviour.

#include "EditorHarness.h"

#include "ScopedSettingsFolder.h"
#include "RealtimeSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int cycles = 100;
constexpr int designWidth = 688, designHeight = 478;
constexpr int minWidth = designWidth * 7 / 10, minHeight = designHeight * 7 / 10; // 481 x 334
constexpr int maxWidth = designWidth * 5 / 2, maxHeight = designHeight * 5 / 2;   // 1720 x 1195

bool haveDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// The size a window opens at after one of width w was closed: the stored
// scale w / 688, clamped to 0.7 .. 2.5.
juce::Point<int> reopenedSize (int closedWidth)
{
    const double scale = juce::jlimit (0.7, 2.5, (double) closedWidth / designWidth);
    return { juce::roundToInt (designWidth * scale), juce::roundToInt (designHeight * scale) };
}

// Within the limits and in the design's proportions (to the rounding of a
// whole pixel either way).
void expectInsideLimitsAndInProportion (int width, int height, const std::string& what)
{
    EXPECT_GE (width, minWidth) << what;
    EXPECT_LE (width, maxWidth) << what;
    EXPECT_GE (height, minHeight) << what;
    EXPECT_LE (height, maxHeight) << what;
    EXPECT_NEAR ((double) height, width * (double) designHeight / designWidth, 1.0) << what << ": " << width << "x" << height;
}

// Runs step() on the message thread every few milliseconds, from
// JUCE 7.0.5's own message loop, until it returns false or time runs out.
bool runMessageLoop (std::function<bool()> step, int timeoutMs)
{
    struct Stepper : juce::Timer
    {
        std::function<bool()> step;
        juce::uint32 deadline = 0;
        bool finished = false;

        void timerCallback() override
        {
            if (juce::Time::getMillisecondCounter() > deadline || ! step())
            {
                finished = juce::Time::getMillisecondCounter() <= deadline;
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }
    } stepper;

    stepper.step = std::move (step);
    stepper.deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    stepper.startTimer (5);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return stepper.finished;
}

using rtcheck::AudioThread;

// Replaces a processor's state over and over with a list of saved states
// on a thread of its own, until stopped.
class StateThread
{
public:
    StateThread (std::function<void (const juce::MemoryBlock&)> restoreToUse, std::vector<juce::MemoryBlock> statesToUse)
        : restore (std::move (restoreToUse)), states (std::move (statesToUse))
    {
    }

    void stop() { worker.stop(); }

    std::atomic<int> restores { 0 };

private:
    void restoreNext()
    {
        restore (states[next++ % states.size()]);
        ++restores;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    std::function<void (const juce::MemoryBlock&)> restore;
    std::vector<juce::MemoryBlock> states;
    size_t next = 0;
    rtcheck::RepeatingThread worker { [this] { restoreNext(); } }; // last: starts once the rest is ready
};

juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void setParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (plainValue));
}

// Saved states of a processor to throw at it: light, dark, without a theme
// of its own, other parameter values, a learned voice, and damaged bytes.
std::vector<juce::MemoryBlock> statesToReplace()
{
    LirovanAudioProcessor source;
    source.setBusesLayout (rtcheck::layoutFor (2));
    source.prepareToPlay (48000.0, 512);

    std::vector<juce::MemoryBlock> states;
    states.push_back (stateOf (source)); // no "darkMode" at all

    source.parameters.state.setProperty ("darkMode", true, nullptr);
    setParameter (source, "amount", 20.0f);
    setParameter (source, "listen", 1.0f);
    states.push_back (stateOf (source));

    source.parameters.state.setProperty ("darkMode", false, nullptr);
    setParameter (source, "amount", 95.0f);
    setParameter (source, "listen", 0.0f);
    setParameter (source, "outGain", -12.0f);
    setParameter (source, "gainMatch", 1.0f);
    states.push_back (stateOf (source));

    // A learned voice, dark.
    testsupport::Talker talker (48000.0, 3);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 48000 * 3 / 512; ++i)
    {
        talker.fill (buffer, 512);
        source.processBlock (buffer, midi);
    }
    source.parameters.state.setProperty ("darkMode", true, nullptr);
    states.push_back (stateOf (source));

    // Damaged: cut short, and bytes that are no state at all.
    auto cut = states.back();
    cut.setSize (cut.getSize() / 2);
    states.push_back (cut);
    states.push_back (juce::MemoryBlock ("not a state at all", 18));
    return states;
}

// The resize corner the window shows, dragged by a user.
void dragCorner (juce::AudioProcessorEditor& editor, juce::Point<int> by)
{
    juce::ResizableCornerComponent* corner = nullptr;
    for (auto* child : editor.getChildren())
        if (auto* c = dynamic_cast<juce::ResizableCornerComponent*> (child))
            corner = c;
    ASSERT_NE (corner, nullptr) << "the window shows no resize corner";

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto down = corner->getLocalBounds().getCentre().toFloat();
    const auto at = [&] (juce::Point<float> position, bool dragged)
    {
        return juce::MouseEvent (source, position, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 corner, corner, juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1, dragged);
    };
    juce::Component& handle = *corner; // its mouse handlers, as JUCE 7.0.5 calls them
    handle.mouseDown (at (down, false));
    handle.mouseDrag (at (down + by.toFloat(), true));
    handle.mouseUp (at (down + by.toFloat(), true));
}

// One resize per open window, in turn: the user's corner and JUCE 7.0.5's
// constrained resize, to each limit, beyond it, and out of proportion.
struct Resize
{
    const char* name;
    std::function<void (juce::AudioProcessorEditor&)> apply;
    int expectWidth; // 0: anywhere inside the limits
};

const std::vector<Resize>& resizes()
{
    static const std::vector<Resize> list {
        { "corner far beyond the largest size", [] (auto& e) { dragCorner (e, { 5000, 5000 }); }, maxWidth },
        { "corner far below the smallest size", [] (auto& e) { dragCorner (e, { -5000, -5000 }); }, minWidth },
        { "exactly the largest size", [] (auto& e) { e.setBoundsConstrained ({ 0, 0, maxWidth, maxHeight }); }, maxWidth },
        { "exactly the smallest size", [] (auto& e) { e.setBoundsConstrained ({ 0, 0, minWidth, minHeight }); }, minWidth },
        { "one pixel past the largest", [] (auto& e) { e.setBoundsConstrained ({ 0, 0, maxWidth + 1, maxHeight + 1 }); }, maxWidth },
        { "one pixel below the smallest", [] (auto& e) { e.setBoundsConstrained ({ 0, 0, minWidth - 1, minHeight - 1 }); }, minWidth },
        { "wide and flat", [] (auto& e) { e.setBoundsConstrained ({ 0, 0, 3000, 200 }); }, 0 },
        { "narrow and tall", [] (auto& e) { e.setBoundsConstrained ({ 0, 0, 100, 2000 }); }, 0 },
        { "corner out of proportion", [] (auto& e) { dragCorner (e, { 300, -150 }); }, 0 },
        { "half again", [] (auto& e) { e.setBoundsConstrained ({ 0, 0, 1032, 717 }); }, 1032 },
        { "zero size", [] (auto& e) { e.setBoundsConstrained ({ 0, 0, 0, 0 }); }, minWidth },
    };
    return list;
}

// The in-process window: open, tick, resize and close, a hundred times,
// while the audio and state threads run.
void tortureInProcess (bool onDesktop)
{
    ScopedSettingsFolder folder;
    const auto states = statesToReplace();

    LirovanAudioProcessor processor;
    ASSERT_TRUE (processor.setBusesLayout (rtcheck::layoutFor (2)));
    processor.prepareToPlay (48000.0, 256);

    AudioThread audio (processor, 2, 256);
    StateThread state ([&] (const juce::MemoryBlock& s) { processor.setStateInformation (s.getData(), (int) s.getSize()); },
                       states);

    std::unique_ptr<family::ScalingEditor> editor;
    int cycle = 0, phase = 0, closedWidth = designWidth;
    juce::uint32 openedAt = 0;
    int bodyTicksSeen = 0, snapshots = 0;
    std::vector<std::string> failures;

    const auto close = [&]
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    };

    const bool finished = runMessageLoop ([&]
    {
        switch (phase)
        {
            case 0: // open, as a host does
            {
                editor.reset (dynamic_cast<family::ScalingEditor*> (processor.createEditorIfNeeded()));
                if (editor == nullptr)
                    return false;
                if (onDesktop)
                {
                    editor->addToDesktop (juce::ComponentPeer::windowIsResizable | juce::ComponentPeer::windowHasTitleBar);
                    editor->setVisible (true);
                }
                const auto expected = reopenedSize (closedWidth);
                EXPECT_EQ (editor->getWidth(), expected.x) << "cycle " << cycle;
                EXPECT_EQ (editor->getHeight(), expected.y) << "cycle " << cycle;
                openedAt = juce::Time::getMillisecondCounter();
                phase = 1;
                return true;
            }
            case 1: // let every timer of the window run a few times
            {
                // Until the body's timer has seen the audio run (in a slow
                // build painting a window takes long, and this step's
                // timer, being shorter, is served first).
                auto& body = *dynamic_cast<LirovanAudioProcessorEditor*> (editor->content.get());
                const auto open = juce::Time::getMillisecondCounter() - openedAt;
                if (open < 55 || (body.lastBlockCount == 0 && open < 3000))
                    return true;
                bodyTicksSeen += body.lastBlockCount != 0 ? 1 : 0;
                if (cycle % 10 == 0)
                    snapshots += editor->createComponentSnapshot (editor->getLocalBounds()).isValid() ? 1 : 0;

                const auto& resize = resizes()[(size_t) cycle % resizes().size()];
                resize.apply (*editor);
                const std::string what = std::string (resize.name) + ", cycle " + std::to_string (cycle);
                expectInsideLimitsAndInProportion (editor->getWidth(), editor->getHeight(), what);
                if (resize.expectWidth != 0)
                {
                    EXPECT_EQ (editor->getWidth(), resize.expectWidth) << what;
                }
                // The design inside never changes; only its one transform does.
                EXPECT_EQ (editor->holder.getBounds(), juce::Rectangle<int> (0, 0, designWidth, designHeight)) << what;
                EXPECT_TRUE (editor->holder.getTransform()
                             == juce::AffineTransform::scale ((float) editor->getWidth() / (float) designWidth)) << what;
                phase = 2;
                return true;
            }
            default: // close, as a host does, and open again at once
            {
                closedWidth = editor->getWidth();
                close();
                phase = 0;
                return ++cycle < cycles;
            }
        }
    }, 120000);

    if (editor != nullptr)
        close();
    ASSERT_TRUE (finished) << "timed out after " << cycle << " cycles";

    state.stop();
    const int blocksBefore = audio.blocks.load();
    EXPECT_GT (state.restores.load(), cycles);
    EXPECT_GT (bodyTicksSeen, cycles / 2) << "the window's timers hardly ran; blocks played: " << audio.blocks.load();
    EXPECT_EQ (snapshots, cycles / 10);

    // With the state settled the next window takes that state's theme.
    for (bool dark : { true, false })
    {
        const auto& s = states[dark ? 1 : 2];
        processor.setStateInformation (s.getData(), (int) s.getSize());
        {
            std::unique_ptr<family::ScalingEditor> last (dynamic_cast<family::ScalingEditor*> (processor.createEditorIfNeeded()));
            auto& body = *dynamic_cast<LirovanAudioProcessorEditor*> (last->content.get());
            EXPECT_EQ (body.look.dark, dark);
            processor.editorBeingDeleted (last.get());
        }
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_GT (audio.blocks.load(), blocksBefore) << "audio stopped";
    audio.stop();
    EXPECT_TRUE (audio.finite.load());
    EXPECT_GT (audio.blocks.load(), cycles);
}

} // namespace

TEST (EditorTorture, HeadlessWindowOpensAndClosesWhileAudioAndStateThreadsRun)
{
    tortureInProcess (false);
}

TEST (EditorTorture, DesktopWindowOpensAndClosesWhileAudioAndStateThreadsRun)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (ctest runs it under Xvfb as EditorTortureOnDesktop)";
    tortureInProcess (true);
}

