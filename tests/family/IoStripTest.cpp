/*
 * Tests family::IoStrip, the strip of input and output gain knobs, the gain-match button with its
 * readout, and the bypass toggle, against a FakeIoHost inside a ScopedSettingsFolder. They check
 * the layout at 688 by 78, the readout's text, the controls' parameter bindings and focus, the
 * colours it paints, and what each timer tick repaints. Timed tests stop the strip's timer and
 * call timerCallback themselves, so every tick happens at a known point.
 */
#include "IoStrip.h"
#include "IoStage.h"
#include "FakeIoHost.h"

#include "RepaintRecorder.h"
#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

namespace
{
const juce::String minus = juce::CharPointer_UTF8 ("\xe2\x88\x92");

// Paints the strip into a transparent ARGB image of its own size, so tests can compare single
// pixels with palette colours.
juce::Image paintStrip (family::IoStrip& strip)
{
    juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);
    juce::Graphics g (image);
    strip.paintEntireComponent (g, false);
    return image;
}

// Parameters take normalised values, so the plain value, such as 6 dB, is converted to 0..1 first;
// the notifying setter is what lets the strip's attachments move the controls the test reads next.
void setParameter (FakeIoHost& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

TEST (IoStrip, LaysOutKnobsMatchReadoutAndBypass)
{
    ScopedSettingsFolder folder;
    FakeIoHost processor;
    family::IoStrip strip (processor);
    strip.setSize (688, 78);

    EXPECT_EQ (strip.inKnob.getBounds(), juce::Rectangle<int> (4, 6, 56, 60));
    EXPECT_EQ (strip.outKnob.getBounds(), juce::Rectangle<int> (628, 6, 56, 60));
    // The centre group is centred: Match (80), a gap of 8, the readout (66), a gap of 20 and
    // Bypass (84) make 258 pixels, and (688 - 258) / 2 = 215.
    EXPECT_EQ (strip.matchButton.getBounds(), juce::Rectangle<int> (215, 25, 80, 28));
    EXPECT_EQ (strip.readoutArea, juce::Rectangle<int> (303, 25, 66, 28));
    EXPECT_EQ (strip.bypassToggle.getBounds(), juce::Rectangle<int> (389, 25, 84, 28));
    EXPECT_TRUE (strip.matchButton.isVisible());
    EXPECT_NE (strip.matchAttachment, nullptr);

    FakeIoHost plain (false); // a plug-in that offers no gain match
    family::IoStrip alone (plain);
    alone.setSize (688, 78);
    // With no Match and no readout, Bypass is centred alone: (688 - 84) / 2 = 302.
    EXPECT_EQ (alone.bypassToggle.getBounds(), juce::Rectangle<int> (302, 25, 84, 28));
    EXPECT_FALSE (alone.matchButton.isVisible());
    EXPECT_EQ (alone.matchAttachment, nullptr);
    EXPECT_TRUE (alone.readoutArea.isEmpty());
}

TEST (IoStrip, ReadoutKeepsItsSignWithATrueMinus)
{
    // -0.04 rounds to 0.0 but keeps its minus sign, and 23.96 rounds up to +24.0.
    const std::pair<float, juce::String> cases[] {
        { 0.0f, "+0.0 dB" }, { 6.0f, "+6.0 dB" }, { -2.34f, minus + "2.3 dB" },
        { -0.04f, minus + "0.0 dB" }, { 0.04f, "+0.0 dB" }, { 23.96f, "+24.0 dB" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (family::IoStrip::readoutText (value), text) << value;
    // Negative readings must not use the ASCII hyphen.
    EXPECT_FALSE (family::IoStrip::readoutText (-1.0f).containsChar ('-'));
}

TEST (IoStrip, ControlsFollowTheirParametersAndTakeNoFocus)
{
    ScopedSettingsFolder folder;
    FakeIoHost processor;
    family::IoStrip strip (processor);
    strip.setSize (688, 78);

    EXPECT_EQ (strip.inKnob.getTextFromValue (0.0), "0.0 dB");
    EXPECT_EQ (strip.outKnob.getTextFromValue (-3.5), "-3.5 dB");
    EXPECT_TRUE (strip.inKnob.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (strip.inKnob.getDoubleClickReturnValue(), 0.0); // "inGain"'s default
    EXPECT_DOUBLE_EQ (strip.outKnob.getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ (strip.inKnob.getTextBoxWidth(), 56);
    EXPECT_EQ (strip.inKnob.getTextBoxHeight(), 16);

    setParameter (processor, "outGain", 6.0f);
    EXPECT_DOUBLE_EQ (strip.outKnob.getValue(), 6.0);
    setParameter (processor, "gainMatch", 1.0f);
    EXPECT_TRUE (strip.matchButton.getToggleState());
    strip.bypassToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_GT (processor.parameters.getRawParameterValue ("bypass")->load(), 0.5f);

    for (auto* c : strip.getChildren())
        EXPECT_FALSE (c->getWantsKeyboardFocus()) << c->getName();
    EXPECT_FALSE (strip.bypassToggle.getMouseClickGrabsKeyboardFocus());

    EXPECT_EQ (strip.bypassToggle.getName(), "Bypass");
    EXPECT_EQ (strip.matchButton.getButtonText(), "Match");
    EXPECT_TRUE (strip.inKnob.getTooltip().startsWith ("Input gain: turns the sound up or down"));
    EXPECT_TRUE (strip.outKnob.getTooltip().endsWith ("Double-click for 0 dB."));
    EXPECT_TRUE (strip.matchButton.getTooltip().endsWith ("Out is yours to trim on top."));
    EXPECT_TRUE (strip.bypassToggle.getTooltip().startsWith ("Bypass: plays the sound as it came in"));
}

TEST (IoStrip, BypassTurnsRedAndTheReadoutShowsOnlyWithMatchOn)
{
    ScopedSettingsFolder folder;
    FakeIoHost processor;
    family::IoStrip strip (processor);
    strip.setSize (688, 78);
    const auto light = family::FamilyPalette::light();

    auto image = paintStrip (strip);
    EXPECT_EQ (image.getPixelAt (2, 30), light.backgroundBottom);
    // This point lies inside the Bypass bounds (389..473 by 25..53); while bypass is off the pill
    // shows the background colour here.
    EXPECT_EQ (image.getPixelAt (400, 39), light.backgroundBottom); // inside the Bypass pill, left of its text
    const auto readoutPixels = [&] (const juce::Image& im)
    {
        int inked = 0;
        // The loops cover exactly readoutArea (303..369 by 25..53), so any inked pixel belongs to
        // the readout.
        for (int y = 25; y < 53; ++y)
            for (int x = 303; x < 369; ++x)
                inked += im.getPixelAt (x, y) != light.backgroundBottom ? 1 : 0;
        return inked;
    };
    EXPECT_EQ (readoutPixels (image), 0);

    // dontSendNotification leaves the parameters alone; the paint follows the button states and
    // the stored readout directly.
    strip.bypassToggle.setToggleState (true, juce::dontSendNotification);
    processor.io.matchReadout.store (-2.34f);
    strip.matchButton.setToggleState (true, juce::dontSendNotification);
    image = paintStrip (strip);
    EXPECT_EQ (image.getPixelAt (400, 39), light.alert);
    EXPECT_GT (readoutPixels (image), 20);
}

TEST (IoStrip, ThemeTurnsOnTheNextTick)
{
    ScopedSettingsFolder folder;
    FakeIoHost processor;
    family::IoStrip strip (processor);
    strip.setSize (688, 78);
    // With the timer stopped, the theme can only change on the explicit timerCallback below.
    strip.stopTimer();

    processor.theme.fallbackDark = true;
    EXPECT_FALSE (strip.look.dark);
    strip.timerCallback();
    EXPECT_TRUE (strip.look.dark);
    EXPECT_EQ (paintStrip (strip).getPixelAt (2, 30), family::FamilyPalette::dark().backgroundBottom);
    // The toggle must resolve to the strip's own palette object, not to a copy, so a theme change
    // reaches it without further work.
    EXPECT_EQ (&family::familyPalette (strip.bypassToggle), &strip.look.palette);
}

TEST (IoStrip, TickRepaintsTheReadoutOnlyWhenItsNumberChanges)
{
    ScopedSettingsFolder folder;
    FakeIoHost processor;
    family::IoStrip strip (processor);
    strip.setSize (688, 78);
    strip.setVisible (true);
    strip.stopTimer();
    // Repaint requests on the strip are collected from here on, so each tick's requests can be
    // checked.
    auto& repaints = recordRepaints (strip);

    // Match off: nothing to show, nothing repainted.
    strip.timerCallback();
    strip.timerCallback();
    EXPECT_TRUE (repaints.nothing());

    processor.io.matchReadout.store (-2.34f);
    strip.matchButton.setToggleState (true, juce::dontSendNotification);
    repaints.clear();

    // Each step: the readout's value, then whether the tick repaints it.
    const struct { float readout; bool repainted; } steps[] {
        { -2.34f, true }, { -2.34f, false }, { -2.33f, false }, // rounds to the same tenth
        { -2.2f, true },  { -2.2f, false },
    };
    for (const auto& step : steps)
    {
        processor.io.matchReadout.store (step.readout);
        repaints.clear();
        strip.timerCallback();
        EXPECT_EQ (! repaints.nothing(), step.repainted) << step.readout;
        // When a tick repaints, the request must be limited to the readout area.
        if (step.repainted)
        {
            EXPECT_EQ (repaints.areas.getBounds(), strip.readoutArea);
        }
        // No tick may ask for the whole strip to be repainted.
        EXPECT_EQ (repaints.whole, 0);
    }

    // Match off again: the readout is wiped once.
    strip.matchButton.setToggleState (false, juce::dontSendNotification);
    repaints.clear();
    // Turning Match off costs one repaint of the readout area to wipe the old number; the
    // following tick has nothing left to clear.
    strip.timerCallback();
    EXPECT_EQ (repaints.areas.getBounds(), strip.readoutArea);
    repaints.clear();
    strip.timerCallback();
    EXPECT_TRUE (repaints.nothing());
}
