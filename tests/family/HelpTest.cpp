/*
 * These tests cover the pop-up help switch and the tools around it. helpOn() and toggleHelp()
 * share a process-wide cached copy of the "help" setting, which is also stored in the settings
 * file. HelpTooltipWindow::tipAllowed lets tips through only while help is on, except for the
 * switch's own tip. The tests also check how HelpButton paints in each state, how noKeysOnButtons
 * removes keyboard focus from buttons, and what auditTooltips prints. HelpTooltipWindow's Auditor
 * timer runs only when DA_TIPS is set. Each test that touches settings first opens a
 * ScopedSettingsFolder.
 */
#include "Help.h"
#include "FamilyLookAndFeel.h"
#include "Settings.h"

#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Drops empty strings so that a trailing newline in captured stdout never counts as a line in the
// size checks.
juce::StringArray linesOf (const std::string& text)
{
    juce::StringArray lines;
    lines.addLines (juce::String (text));
    lines.removeEmptyStrings();
    return lines;
}

// Paints the button at 28x28 into a transparent ARGB image. The checks read (9,14) as a point
// inside the disc beside the glyph, and (6,14) as a point on its edge or ring line.
juce::Image paintHelpButton (family::HelpButton& button)
{
    button.setBounds (0, 0, 28, 28);
    juce::Image image (juce::Image::ARGB, 28, 28, true);
    juce::Graphics g (image);
    button.paintEntireComponent (g, false);
    return image;
}
} // namespace

// Every test that turns help off turns it on again, so the process-wide
// copy of the setting is left as a fresh process would have it.
TEST (Help, TipsShowOnlyWhileHelpIsOnExceptTheSwitchesOwn)
{
    ScopedSettingsFolder folder;
    ASSERT_TRUE (family::helpOn()); // no settings file: help is on

    family::HelpButton help;
    juce::TextButton other ("x");
    juce::Slider knob;

    EXPECT_TRUE (family::HelpTooltipWindow::tipAllowed (other));
    EXPECT_TRUE (family::HelpTooltipWindow::tipAllowed (knob));
    EXPECT_TRUE (family::HelpTooltipWindow::tipAllowed (help));

    // Turning help off should block every tip except the HelpButton's own. That way the switch can
    // still explain itself while help is off.
    family::toggleHelp();
    EXPECT_FALSE (family::helpOn()); // at once, not after the cache's half second
    EXPECT_FALSE (family::HelpTooltipWindow::tipAllowed (other));
    EXPECT_FALSE (family::HelpTooltipWindow::tipAllowed (knob));
    EXPECT_TRUE (family::HelpTooltipWindow::tipAllowed (help));
    EXPECT_FALSE (family::openSettings (family::familySettingsOptions())->getBoolValue ("help", true));

    family::toggleHelp();
    EXPECT_TRUE (family::helpOn());
    EXPECT_TRUE (family::HelpTooltipWindow::tipAllowed (other));
    EXPECT_TRUE (family::openSettings (family::familySettingsOptions())->getBoolValue ("help", false));
}

TEST (Help, ChangeMadeElsewhereShowsWithinHalfASecond)
{
    ScopedSettingsFolder folder;
    family::toggleHelp();
    // After two toggles help is on, and both the cached copy and the file agree before the outside
    // write.
    family::toggleHelp(); // fresh copy, help on
    ASSERT_TRUE (family::helpOn());

    // Another window (or process) turns help off behind this one's back.
    family::writeSetting (family::familySettingsOptions(), "help", false);
    EXPECT_TRUE (family::helpOn()); // still the cached copy

    // 520 ms is just past the half second the cached copy is trusted, leaving 20 ms of slack.
    juce::Thread::sleep (520);
    EXPECT_FALSE (family::helpOn());

    // Help is off in the cache at this point, so one toggle turns it back on and writes true for
    // later tests.
    family::toggleHelp();
    EXPECT_TRUE (family::helpOn());
}

TEST (Help, SwitchIsAFilledDiscWhileOnAndARingWhileOff)
{
    ScopedSettingsFolder folder;
    ASSERT_TRUE (family::helpOn());

    family::HelpButton button;
    EXPECT_EQ (button.getName(), "help");
    EXPECT_EQ (button.getTooltip(), "Pop-up help: on or off");
    EXPECT_FALSE (button.getWantsKeyboardFocus());

    const auto light = family::FamilyPalette::light();
    const auto on = paintHelpButton (button);
    EXPECT_EQ (on.getPixelAt (9, 14), light.accent);   // inside the disc, beside the glyph
    EXPECT_GT (on.getPixelAt (6, 14).getAlpha(), 200); // the disc's edge

    ASSERT_TRUE (button.onClick != nullptr);
    button.onClick();
    const auto off = paintHelpButton (button);
    EXPECT_EQ (off.getPixelAt (9, 14).getAlpha(), 0);   // a ring: empty inside
    EXPECT_GT (off.getPixelAt (6, 14).getAlpha(), 100); // its line
    const auto line = off.getPixelAt (6, 14); // partly covered: colour rounded when unpremultiplied
    EXPECT_NEAR (line.getRed(), light.inkSoft.getRed(), 3);
    EXPECT_NEAR (line.getGreen(), light.inkSoft.getGreen(), 3);
    EXPECT_NEAR (line.getBlue(), light.inkSoft.getBlue(), 3);

    button.onClick();
    EXPECT_TRUE (family::helpOn());
}

TEST (Help, NoButtonBelowTheRootTakesKeyboardFocus)
{
    juce::Component root, group;
    juce::TextButton top ("top"), nested ("nested");
    juce::Slider knob;
    root.addAndMakeVisible (top);
    root.addAndMakeVisible (group);
    group.addAndMakeVisible (nested);
    group.addAndMakeVisible (knob);
    for (auto* c : std::initializer_list<juce::Component*> { &top, &nested, &knob })
        c->setWantsKeyboardFocus (true);

    // The walk goes into the nested group too, so buttons at any depth below the root lose focus.
    // Sliders keep theirs.
    family::noKeysOnButtons (root);

    for (auto* b : { &top, &nested })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus()) << b->getName();
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus()) << b->getName();
    }
    EXPECT_TRUE (knob.getWantsKeyboardFocus()); // only buttons are changed
}

TEST (Help, AuditListsVisibleControlsWithTheirTips)
{
    juce::Component root, group;
    juce::TextButton tipped ("Go"), hidden ("hidden"), tiny ("tiny"), nested ("Deep");
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);

    root.setBounds (0, 0, 300, 200);
    tipped.setTooltip ("Goes.");
    nested.setTooltip ("Deeper.");
    root.addAndMakeVisible (tipped);
    root.addChildComponent (hidden);
    root.addAndMakeVisible (tiny);
    root.addAndMakeVisible (knob);
    root.addAndMakeVisible (group);
    group.addAndMakeVisible (nested);
    tipped.setBounds (10, 20, 80, 30);
    hidden.setBounds (10, 60, 80, 30);
    tiny.setBounds (10, 100, 3, 30);
    knob.setBounds (100, 20, 90, 90); // no tip; its value box has none either
    group.setBounds (200, 20, 90, 90);
    nested.setBounds (5, 6, 70, 28);

    testing::internal::CaptureStdout();
    // The expected output leaves out the invisible button and the 3-pixel-wide one. The knob is
    // listed with a placeholder for its missing tip. The group is not listed, but its child
    // appears indented one level.
    family::auditTooltips (root, 0);
    const auto lines = linesOf (testing::internal::GetCapturedStdout());

    // The joined output is attached to the failure message so that a wrong count shows what was
    // printed.
    ASSERT_EQ (lines.size(), 3) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].contains ("TextButton"));
    EXPECT_TRUE (lines[0].endsWith ("  10,  20  80x30  [Go]  Goes."));
    EXPECT_TRUE (lines[1].contains ("Slider"));
    EXPECT_TRUE (lines[1].endsWith (" 100,  20  90x90  []  NO HELP TEXT"));
    EXPECT_TRUE (lines[2].startsWith ("  ")); // one level down, inside the plain group
    EXPECT_TRUE (lines[2].endsWith ("   5,   6  70x28  [Deep]  Deeper."));
}

TEST (Help, AuditRunsOnlyWithDaTipsInTheEnvironment)
{
    juce::Component parent;
    parent.setSize (120, 80);

    ::unsetenv ("DA_TIPS");
    {
        // Without DA_TIPS the auditor's timer never starts. The window still attaches itself to
        // the given parent.
        family::HelpTooltipWindow tips (&parent);
        EXPECT_FALSE (tips.auditor.isTimerRunning());
        EXPECT_EQ (tips.getParentComponent(), &parent);
    }

    ::setenv ("DA_TIPS", "", 1);
    {
        // The variable is set but empty here, so its presence alone starts the audit, on a 120 ms
        // timer.
        family::HelpTooltipWindow tips (&parent);
        EXPECT_TRUE (tips.auditor.isTimerRunning());
        EXPECT_EQ (tips.auditor.getTimerInterval(), 120);

        testing::internal::CaptureStdout();
        // Calling the callback directly stands in for the timer's tick. It prints one header line
        // with the root's size and stops the timer.
        tips.auditor.timerCallback();
        const auto lines = linesOf (testing::internal::GetCapturedStdout());
        EXPECT_FALSE (tips.auditor.isTimerRunning()); // once per window
        ASSERT_EQ (lines.size(), 1);
        EXPECT_TRUE (lines[0].startsWith ("--- help text audit of "));
        EXPECT_TRUE (lines[0].endsWith (" (120x80)"));
    }
    ::unsetenv ("DA_TIPS");

    // A window closed before the audit's tick prints nothing.
    auto gone = std::make_unique<juce::Component>();
    // This Auditor is built on its own, with a root that is destroyed before the tick, so the
    // callback must print nothing.
    family::HelpTooltipWindow::Auditor auditor;
    auditor.root = gone.get();
    gone.reset();
    testing::internal::CaptureStdout();
    auditor.timerCallback();
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
}
