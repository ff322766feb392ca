/*
 * Drives the editor body through DrivenWindow, whose timers are stopped at construction, so
 * nothing changes between a test's calls except through tick, timerCallback or a button's onClick.
 * Each test runs in its own settings folder, so the theme and help choices written to the family
 * file do not carry over. The checks cover the body's layout at its 560 by 400 design size, how
 * knob values turn into text and back, how the body decides that audio is running, how the shown
 * weight approaches the engine's published weight, and the plot and status messages chosen from
 * them. Further tests check how a theme switch reaches each part, keyboard focus, the help audit,
 * drawing with non-finite engine values, and the help switch that hides tooltips.
 */
#include "EditorHarness.h"

#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using editortest::Window;

namespace
{
// Adds nothing to DrivenWindow; the fixture exists so the tests share one name and the harness's
// settings folder and window.
struct EditorTest : editortest::DrivenWindow
{
};

// Bounds are in the parent's coordinates, so for direct children of the body these are body design
// coordinates.
juce::Rectangle<int> boundsOf (const juce::Component& c) { return c.getBounds(); }
} // namespace

TEST_F (EditorTest, LaysOutTheBodyAtItsDesignSize)
{
    auto& b = body();
    EXPECT_EQ (b.getWidth(), 560);
    EXPECT_EQ (b.getHeight(), 400);

    // The help button sits 6 pixels left of the theme button: 474 + 28 = 502, and 508 - 502 = 6.
    EXPECT_EQ (boundsOf (b.themeButton), juce::Rectangle<int> (508, 20, 28, 28));
    EXPECT_EQ (boundsOf (b.helpButton), juce::Rectangle<int> (474, 20, 28, 28));
    EXPECT_EQ (b.displayArea, juce::Rectangle<int> (24, 58, 512, 174));
    EXPECT_EQ (b.plotArea, juce::Rectangle<int> (40, 92, 480, 100));
    EXPECT_EQ (b.statusArea, juce::Rectangle<int> (40, 202, 480, 22));
    EXPECT_EQ (b.controlsArea, juce::Rectangle<int> (34, 236, 492, 130));
    // The three cells are each 100 wide and start at 40, 140 and 240; each knob is inset 5 from
    // its cell's left edge and starts 32 below the cell's top (268 - 236).
    EXPECT_EQ (b.amountCell, juce::Rectangle<int> (40, 236, 100, 130));
    EXPECT_EQ (boundsOf (b.amountKnob), juce::Rectangle<int> (45, 268, 90, 96));
    EXPECT_EQ (b.highPassCell, juce::Rectangle<int> (140, 236, 100, 130));
    EXPECT_EQ (boundsOf (b.highPassKnob), juce::Rectangle<int> (145, 268, 90, 96));
    EXPECT_EQ (b.toneCell, juce::Rectangle<int> (240, 236, 100, 130));
    EXPECT_EQ (boundsOf (b.toneKnob), juce::Rectangle<int> (245, 268, 90, 96));
    EXPECT_EQ (boundsOf (b.listenButton), juce::Rectangle<int> (356, 272, 154, 30));
    EXPECT_EQ (boundsOf (b.startOverButton), juce::Rectangle<int> (356, 314, 94, 30));
    EXPECT_EQ (boundsOf (b.liveButton), juce::Rectangle<int> (462, 314, 48, 30));

    // Stacking: the controls in order, the (always on top) tooltip window above them.
    const juce::Component* expected[] { &b.amountKnob, &b.highPassKnob, &b.toneKnob, &b.listenButton, &b.startOverButton,
                                        &b.liveButton, &b.themeButton, &b.helpButton, &b.tips };
    // The loop reads indices 0 to 8, so at least nine children must exist; in JUCE index 0 is the
    // back of the stacking order.
    ASSERT_GE (b.getNumChildComponents(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (b.getChildComponent (i), expected[i]) << i;

    EXPECT_EQ (b.listenButton.getName(), "Listen");
    EXPECT_EQ (b.listenButton.getButtonText(), "Listen to what is changed");
    EXPECT_EQ (b.startOverButton.getButtonText(), "Start over");
    EXPECT_EQ (b.liveButton.getButtonText(), "Live");
}

TEST_F (EditorTest, ValueBoxesSayOffBelowTheFirstStep)
{
    // Amount rounds to whole percent, but anything below 0.5 reads "off", so 0.5 shows "0 %" and
    // 1.5 shows "2 %"; a NaN also reads "off".
    const std::pair<double, const char*> amount[] {
        { 0.0, "off" }, { 0.4, "off" }, { 0.5, "0 %" }, { 1.5, "2 %" }, { 70.0, "70 %" }, { 100.0, "100 %" },
        { std::nan (""), "off" },
    };
    for (const auto& [value, text] : amount)
        EXPECT_EQ (LirovanAudioProcessorEditor::amountText (value), text) << value;

    // The high-pass knob's minimum of 20 is "off"; up to 20.4 stays "off", and 20.5 already shows
    // "20 Hz".
    const std::pair<double, const char*> highPass[] {
        { 20.0, "off" }, { 20.4, "off" }, { 20.5, "20 Hz" }, { 80.0, "80 Hz" }, { 400.0, "400 Hz" },
    };
    for (const auto& [value, text] : highPass)
        EXPECT_EQ (LirovanAudioProcessorEditor::highPassText (value), text) << value;

    // Tone shows one decimal with an explicit sign; magnitudes under 0.05 show a bare "0 dB" with
    // no sign, and 0.05 rounds up to "+0.1 dB".
    const std::pair<double, const char*> tone[] {
        { 0.0, "0 dB" },
        { 0.04, "0 dB" },
        { -0.04, "0 dB" },
        { 0.05, "+0.1 dB" },
        { -0.1, "-0.1 dB" },
        { 2.5, "+2.5 dB" },
        { -6.0, "-6.0 dB" },
        { 6.0, "+6.0 dB" },
        { std::nan (""), "0 dB" },
    };
    for (const auto& [value, text] : tone)
        EXPECT_EQ (LirovanAudioProcessorEditor::toneText (value), text) << value;

    // The knobs use them, with the parameters' defaults on double-click and
    // the parameters' own reading of typed text.
    auto& b = body();
    EXPECT_EQ (b.amountKnob.getTextFromValue (70.0), "70 %");
    EXPECT_EQ (b.highPassKnob.getTextFromValue (20.0), "off");
    EXPECT_EQ (b.amountKnob.getTextValueSuffix(), "");
    // Double-click returns each parameter's default: 70 for amount, 20 for high pass and 0 for
    // tone.
    EXPECT_DOUBLE_EQ (b.amountKnob.getDoubleClickReturnValue(), 70.0);
    EXPECT_DOUBLE_EQ (b.highPassKnob.getDoubleClickReturnValue(), 20.0);
    EXPECT_DOUBLE_EQ (b.toneKnob.getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ (b.toneKnob.getTextFromValue (-3.0), "-3.0 dB");
    EXPECT_NEAR (b.toneKnob.getValueFromText ("+2.5 dB"), 2.5, 1e-6);
    EXPECT_EQ (b.toneKnob.getTextBoxWidth(), 90);
    // Typing "off" parses back to each knob's minimum: 0 for amount, 20 for high pass.
    EXPECT_DOUBLE_EQ (b.amountKnob.getValueFromText ("off"), 0.0);
    EXPECT_NEAR (b.highPassKnob.getValueFromText ("off"), 20.0, 1e-6);
    EXPECT_EQ (b.amountKnob.getTextBoxWidth(), 90);
    EXPECT_EQ (b.amountKnob.getTextBoxHeight(), 18);
    EXPECT_TRUE (b.amountKnob.getTooltip().startsWith ("How much the voice is evened out."));
    EXPECT_TRUE (b.highPassKnob.getTooltip().startsWith ("Takes out rumble and thumps below this frequency"));
    EXPECT_TRUE (b.toneKnob.getTooltip().startsWith ("Tilts the sound around 1 kHz"));
}

// From construction, the first three ticks without a block still count as running, and only the
// fourth reads as stopped.
TEST_F (EditorTest, AudioCountsAsRunningUntilFourTicksWithoutABlock)
{
    auto& b = body();
    EXPECT_FALSE (b.audioRunning);
    for (int i = 1; i <= 3; ++i)
    {
        tick (false);
        EXPECT_TRUE (b.audioRunning) << "tick " << i;
    }
    tick (false);
    EXPECT_FALSE (b.audioRunning);

    // A single processed block makes audio count as running at once; after the last block, three
    // blockless ticks keep that state and the fourth clears it.
    tick (true);
    EXPECT_TRUE (b.audioRunning);
    tick (true);
    for (int i = 1; i <= 3; ++i)
        tick (false);
    EXPECT_TRUE (b.audioRunning);
    tick (false);
    EXPECT_FALSE (b.audioRunning);
}

// Each tick moves shownWeight a fifth of the remaining way toward the published weight: 0, then
// 0.2, then 0.2 + 0.8 × 0.2 = 0.36, then 0.488. After n ticks this gives 1 - 0.8^n, about 0.977 at
// tick 17 (still learning) and 0.982 at tick 18, which switches to the evening-out status.
TEST_F (EditorTest, RestoredVoiceFadesInOverEighteenTicks)
{
    auto& b = body();
    engine().publishedWeight.store (1.0f);
    engine().publishedLevel.store (-20.0f);

    tick (true);
    EXPECT_FLOAT_EQ (b.shownWeight, 0.2f);
    EXPECT_EQ (b.statusText(), "learning the voice: 20 %");
    tick (true);
    EXPECT_FLOAT_EQ (b.shownWeight, 0.36f);
    tick (true);
    EXPECT_FLOAT_EQ (b.shownWeight, 0.488f);

    for (int i = 4; i <= 17; ++i)
        tick (true);
    EXPECT_TRUE (b.statusText().startsWith ("learning the voice: ")) << b.statusText();
    tick (true);
    EXPECT_EQ (b.statusText(), "evening out the voice (orange)");
}

// The cases set the running flag, the published level and the shown weight directly, without
// ticking. A level of -80 counts as silence and -70 does not. With nothing learned, silence says
// "a voice"; once a weight exists, silence says "the voice". The plot message clears at a weight
// of 0.02, and a NaN level counts as silence.
TEST_F (EditorTest, PlotAndStatusFollowTheVoice)
{
    struct Case
    {
        bool running;
        float level, weight;
        const char* plot;
        const char* status;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] {
        { false, -120.0f, 0.0f, "play the voice", "waiting for a voice" },
        { true, -120.0f, 0.0f, "play the voice", "waiting for a voice" },
        { true, -80.0f, 0.0f, "play the voice", "waiting for a voice" },
        { true, -70.0f, 0.0f, "play the voice", "learning the voice: 0 %" },
        { true, -20.0f, 0.01f, "listening to the voice...", "learning the voice: 1 %" },
        { true, -20.0f, 0.02f, "", "learning the voice: 2 %" },
        { true, -20.0f, 0.42f, "", "learning the voice: 42 %" },
        { true, -20.0f, 0.98f, "", "evening out the voice (orange)" },
        { false, -20.0f, 0.5f, "", "waiting for the voice" },
        { true, -90.0f, 0.5f, "", "waiting for the voice" },
        { true, nan, 0.5f, "", "waiting for the voice" },
        { true, nan, 0.0f, "play the voice", "waiting for a voice" },
    };

    auto& b = body();
    for (const auto& c : cases)
    {
        b.audioRunning = c.running;
        b.shownWeight = c.weight;
        engine().publishedLevel.store (c.level);
        EXPECT_EQ (b.plotMessage(), c.plot) << c.running << " " << c.level << " " << c.weight;
        EXPECT_EQ (b.statusText(), c.status) << c.running << " " << c.level << " " << c.weight;
    }
}

TEST_F (EditorTest, ThemeSwitchReachesEveryPartOnItsNextTick)
{
    auto& b = body();
    auto& e = *window.editor;
    auto& theme = window.processor.theme;
    ASSERT_FALSE (theme.isDark());

    // A single click updates the theme, its fallbackDark flag, the processor's state property and
    // the family settings file all at once.
    ASSERT_TRUE (b.themeButton.onClick != nullptr);
    b.themeButton.onClick();
    EXPECT_TRUE (theme.isDark());
    EXPECT_TRUE (theme.fallbackDark);
    EXPECT_TRUE ((bool) window.processor.parameters.state.getProperty ("darkMode"));
    EXPECT_TRUE (family::openSettings (family::familySettingsOptions())->getBoolValue ("darkMode", false));

    // Nothing turns until its own timer looks.
    EXPECT_FALSE (b.look.dark);
    EXPECT_FALSE (e.strip->look.dark);
    EXPECT_FALSE (e.inMeter->look.dark);

    // The body turns on its own tick while the strip stays light, so each part follows the theme
    // only when its own timer runs.
    b.timerCallback();
    EXPECT_TRUE (b.look.dark);
    EXPECT_FALSE (e.strip->look.dark);
    e.strip->timerCallback();
    EXPECT_TRUE (e.strip->look.dark);
    e.inMeter->timerCallback();
    e.outMeter->timerCallback();
    EXPECT_TRUE (e.inMeter->look.dark);
    EXPECT_TRUE (e.outMeter->look.dark);

    // A second click returns; the family file keeps the last choice.
    b.themeButton.onClick();
    EXPECT_FALSE (theme.isDark());
    // Reading with a default of true shows that the file stores false, not just that the key is
    // missing.
    EXPECT_FALSE (family::openSettings (family::familySettingsOptions())->getBoolValue ("darkMode", true));
    window.tickAll();
    EXPECT_FALSE (b.look.dark);
    EXPECT_FALSE (e.strip->look.dark);
    EXPECT_FALSE (e.outMeter->look.dark);
}

TEST_F (EditorTest, StartOverLeavesTheRequestForTheEngine)
{
    auto& b = body();
    // Clearing the flag first means a true afterwards can only come from the click.
    engine().relearnRequested.store (false);
    ASSERT_TRUE (b.startOverButton.onClick != nullptr);
    b.startOverButton.onClick();
    EXPECT_TRUE (engine().relearnRequested.load());
    EXPECT_TRUE (b.startOverButton.getTooltip().startsWith ("Forget the voice and learn it again."));
}

TEST_F (EditorTest, NoButtonOfTheWindowTakesKeyboardFocus)
{
    // Walks the whole editor, not just the body, so the strip's and meters' buttons are also
    // counted and checked.
    int buttons = 0;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* button = dynamic_cast<juce::Button*> (child))
            {
                ++buttons;
                EXPECT_FALSE (button->getWantsKeyboardFocus()) << button->getName();
            }
            visit (*child);
        }
    };
    visit (*window.editor);
    EXPECT_EQ (buttons, 7); // Listen, Start over, Live, theme, help, Match, Bypass

    // No button of the body may appear among the components that keyboard traversal reaches.
    for (auto* c : juce::KeyboardFocusTraverser().getAllComponents (&body()))
        EXPECT_EQ (dynamic_cast<juce::Button*> (c), nullptr) << c->getName();
    // Clicking these buttons must also leave keyboard focus where it was.
    for (auto* b : { (juce::Button*) &body().listenButton, (juce::Button*) &body().startOverButton,
                     (juce::Button*) &body().liveButton })
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus());
}

TEST_F (EditorTest, TheKnobsValueBoxesAreReachedByKeyboardLeftToRight)
{
    // What takes the keyboard is each knob's value box, for typing a value.
    std::vector<juce::Component*> knobs;
    // The focusable components are the knobs' text boxes, so their parents give the knob order,
    // left to right.
    const auto focusOrder = juce::KeyboardFocusTraverser().getAllComponents (&body());
    for (auto* c : focusOrder)
        knobs.push_back (c->getParentComponent());
    const std::vector<juce::Component*> expected { &body().amountKnob, &body().highPassKnob, &body().toneKnob };
    EXPECT_EQ (knobs, expected);

    // Tab from High pass's box lands on Tone's.
    ASSERT_EQ (focusOrder.size(), 3u);
    // Index 1 is High pass's box and index 2 is Tone's.
    EXPECT_EQ (juce::KeyboardFocusTraverser().getNextComponent (focusOrder[1]), focusOrder[2]);
}

TEST_F (EditorTest, AuditListsEveryControlOfTheBodyWithItsHelp)
{
    // The auditor prints to stdout; rooting it at the body limits the audit to the body's
    // controls.
    testing::internal::CaptureStdout();
    body().tips.auditor.root = &body();
    body().tips.auditor.timerCallback();
    juce::StringArray lines;
    lines.addLines (juce::String (testing::internal::GetCapturedStdout()));
    lines.removeEmptyStrings();

    ASSERT_GE (lines.size(), 7);
    EXPECT_TRUE (lines[0].startsWith ("--- help text audit of ")) << lines[0];
    EXPECT_TRUE (lines[0].contains ("LirovanAudioProcessorEditor")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" (560x400)")) << lines[0];

    // Each line gives the position (x padded to four characters, y to three), the size, any button
    // text in brackets, and the start of the tooltip. The checks use contains, so line order and
    // the rest of each tooltip do not matter.
    const char* const expected[] {
        "  45, 268  90x96  []  How much the voice is evened out.",
        " 145, 268  90x96  []  Takes out rumble and thumps",
        " 245, 268  90x96  []  Tilts the sound around 1 kHz",
        " 356, 272  154x30  [Listen to what is changed]  Hear only the difference",
        " 356, 314  94x30  [Start over]  Forget the voice",
        " 462, 314  48x30  [Live]  Live: evens out the voice with no delay",
        " 508,  20  28x28  [theme]  Switch light / dark",
        " 474,  20  28x28  [help]  Pop-up help: on or off",
    };
    const auto all = lines.joinIntoString ("\n");
    for (const auto* line : expected)
        EXPECT_TRUE (all.contains (line)) << line << "\n" << all;
    EXPECT_FALSE (all.contains ("NO HELP TEXT")) << all;
}

TEST_F (EditorTest, AbsurdEngineValuesStillDrawInsideThePlot)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int b = 0; b < lirovan::Engine::numBands; ++b)
    {
        // Bands cycle through 1e30, NaN and -inf gains, with inf or NaN deviations, so every
        // non-finite kind reaches the drawing.
        engine().publishedGain[(size_t) b].store (b % 3 == 0 ? 1e30f : (b % 3 == 1 ? nan : -inf));
        engine().publishedDeviation[(size_t) b].store (b % 2 == 0 ? inf : nan);
    }
    engine().publishedLevel.store (nan);
    // A weight of 1e30 must still be clamped into 0 to 1; the NaN weight that follows must not
    // reach shownWeight.
    engine().publishedWeight.store (1e30f);
    tick (true);
    EXPECT_GE (body().shownWeight, 0.0f);
    EXPECT_LE (body().shownWeight, 1.0f);

    engine().publishedWeight.store (nan);
    tick (true);
    EXPECT_FALSE (std::isnan (body().shownWeight));

    const auto image = window.snapshot();
    // At scale 1 the window is 688 wide, with the body running from x 64 to 624 inside it.
    EXPECT_EQ (image.getWidth(), 688);
    // Nothing of the curves leaks above the plot into the caption's band.
    const auto panel = image.getPixelAt (64 + 300, 92 - 8);
    EXPECT_NE (panel, family::FamilyPalette::light().accent);
}

TEST_F (EditorTest, HelpOffHidesEveryTipOfTheWindowButTheSwitchesOwn)
{
    std::vector<juce::Component*> tipped;
    // Collects every component in the editor with a non-empty tooltip, at any depth.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* client = dynamic_cast<juce::TooltipClient*> (child); client != nullptr && client->getTooltip().isNotEmpty())
                tipped.push_back (child);
            collect (*child);
        }
    };
    collect (*window.editor);
    ASSERT_GE (tipped.size(), 12u); // knobs and their boxes, buttons, meters, strip controls

    const auto allowed = [&]
    {
        std::vector<juce::Component*> shown;
        for (auto* c : tipped)
            if (family::HelpTooltipWindow::tipAllowed (*c))
                shown.push_back (c);
        return shown;
    };

    // The fresh settings folder starts with help on, so every collected tip is allowed.
    ASSERT_TRUE (family::helpOn());
    EXPECT_EQ (allowed().size(), tipped.size());

    body().helpButton.onClick();
    // With help off, only the help switch's own tip stays allowed; a second click allows all of
    // them again.
    EXPECT_EQ (allowed(), std::vector<juce::Component*> { &body().helpButton });

    body().helpButton.onClick();
    EXPECT_EQ (allowed().size(), tipped.size());
}
