/*
 * Builds the strip's controls from an IoHost and binds the knobs and toggles to the host's
 * parameters by ID ("inGain", the host's output ID, "gainMatch", "bypass"). The Match button and
 * its readout exist only when the host reports ioHasMatch(). The knobs are declared before the
 * attachments, so the attachments bind to sliders that are already constructed. A 125 ms timer
 * polls the host's dark flag and the stage's atomic matchReadout. When the text changes, it
 * repaints only the readout area, and paint() draws that text whenever Match is on.
 */
#include "IoStrip.h"

#include "IoStage.h"

#include <cmath>

namespace family
{
namespace
{
const char* const bypassTip =
    "Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other tracks). Your "
    "music software's own bypass button for this plug-in does the same.";

const char* const inTip =
    "Input gain: turns the sound up or down before this plug-in hears it. Double-click to go back to where it starts.";

const char* const outTip = "Output gain: turns what comes out of this plug-in up or down. Double-click for 0 dB.";

const char* const matchTip =
    "Gain match: keeps the output as loud as the sound that came in, so that when you change settings you hear what "
    "they do to the sound and not just a change in loudness. It makes up for In and for whatever the plug-in does. "
    "Out is yours to trim on top.";

juce::String outputIdOf (const IoHost& host)
{
    // A null ID becomes an empty String rather than being handed to the String constructor.
    const char* id = host.ioOutputId();
    return id != nullptr ? juce::String (id) : juce::String();
}
} // namespace

//==============================================================================
BypassToggle::BypassToggle() : juce::ToggleButton ("Bypass")
{
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setTooltip (bypassTip);
}

void BypassToggle::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto& p = familyPalette (*this);
    // Insets by 1 px on each side so the 1.3 px outline is not clipped; jmax keeps the size
    // non-negative when the button is under 2 px.
    const juce::Rectangle<float> r (1.0f, 1.0f, juce::jmax (0.0f, (float) getWidth() - 2.0f),
                                    juce::jmax (0.0f, (float) getHeight() - 2.0f));
    // Half the height rounds the ends fully, which gives the pill shape.
    const auto corner = r.getHeight() / 2.0f;

    if (getToggleState())
    {
        g.setColour (p.alert);
        g.fillRoundedRectangle (r, corner);
        g.setColour (p.onAccent);
    }
    else
    {
        g.setColour (highlighted ? p.inkSoft : p.track);
        g.drawRoundedRectangle (r, corner, 1.3f);
        g.setColour (withAlphaByte (p.ink, 0xBF));
    }

    g.setFont (familyFont (13.0f, false));
    g.drawText ("Bypass", r, juce::Justification::centred, true);
}

//==============================================================================
IoStrip::IoStrip (IoHost& hostToUse)
    : host (hostToUse),
      inAttachment (host.ioState(), "inGain", inKnob),
      outAttachment (host.ioState(), outputIdOf (host), outKnob)
{
    setLookAndFeel (&look);
    look.setDark (host.ioDark());

    for (auto* knob : { &inKnob, &outKnob })
    {
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
        knob->setTextValueSuffix (" dB");
        // 0 dB fits Out; In replaces it below with its parameter's own default.
        knob->setDoubleClickReturnValue (true, 0.0);
        knob->setWantsKeyboardFocus (false);
        addAndMakeVisible (*knob);
    }

    if (auto* inGain = host.ioState().getParameter ("inGain"))
        inKnob.setDoubleClickReturnValue (true, inGain->convertFrom0to1 (inGain->getDefaultValue()));

    inKnob.setTooltip (inTip);
    outKnob.setTooltip (outTip);

    if (host.ioHasMatch())
    {
        matchButton.setClickingTogglesState (true);
        matchButton.setWantsKeyboardFocus (false);
        matchButton.setTooltip (matchTip);
        addAndMakeVisible (matchButton);
        // Left null when the host has no match; paint() and timerCallback() check ioHasMatch()
        // before reading the button.
        matchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            host.ioState(), "gainMatch", matchButton);
    }

    bypassToggle.setClickingTogglesState (true);
    bypassToggle.setWantsKeyboardFocus (false);
    bypassToggle.setMouseClickGrabsKeyboardFocus (false);
    bypassToggle.setTooltip (bypassTip);
    addAndMakeVisible (bypassToggle);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        host.ioState(), "bypass", bypassToggle);

    // Sent after every child is added, so each one picks up the strip's look.
    sendLookAndFeelChange();
    startTimer (125);
}

IoStrip::~IoStrip()
{
    // The look is a member that is destroyed after this body runs, so the component must stop
    // pointing at it first.
    setLookAndFeel (nullptr);
}

juce::String IoStrip::readoutText (float db)
{
    // A NaN reads as "+0.0 dB".
    if (std::isnan (db))
        db = 0.0f;
    // The sign is taken before rounding, so -0.04 shows "−0.0 dB" and -2.34 shows "−2.3 dB"; -0.0f
    // compares >= 0 and gets "+".
    const juce::String sign = db >= 0.0f ? juce::String ("+") : juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    return sign + juce::String (std::abs ((double) db), 1) + " dB";
}

void IoStrip::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const bool match = host.ioHasMatch();

    inKnob.setBounds (4, 6, 56, h - 18);
    outKnob.setBounds (w - 60, 6, 56, h - 18);

    // With Match, the row is button 80, gap 8, readout 66, gap 20, Bypass 84, which is 258 px
    // centred. For example, w = 600 gives x0 = 171 and Bypass spans 345 to 429.
    const int x0 = match ? (w - 258) / 2 : (w - 84) / 2;
    const int y0 = (h - 28) / 2;

    if (match)
    {
        matchButton.setBounds (x0, y0, 80, 28);
        readoutArea = { x0 + 88, y0, 66, 28 };
    }

    bypassToggle.setBounds (match ? x0 + 174 : x0, y0, 84, 28);
}

void IoStrip::paint (juce::Graphics& g)
{
    const auto& p = look.palette;

    g.fillAll (p.backgroundBottom);

    g.setColour (withAlphaByte (p.inkSoft, 0x29));
    g.fillRect (0, 0, getWidth(), 1);

    // Reads the atomic afresh, so the drawn number can be newer than shownReadout.
    if (host.ioHasMatch() && matchButton.getToggleState())
    {
        g.setColour (withAlphaByte (p.ink, 0xCC));
        g.setFont (familyFont (12.0f, true));
        g.drawText (readoutText (host.ioStage().matchReadout.load()), readoutArea.toFloat(),
                    juce::Justification::centredLeft, true);
    }
}

void IoStrip::timerCallback()
{
    const bool dark = host.ioDark();
    // A theme change repaints the whole strip and tells the children, since their colours come
    // from the look.
    if (look.dark != dark)
    {
        look.setDark (dark);
        repaint();
        sendLookAndFeelChange();
    }

    // The readout, only when the number it shows changes (or it comes and
    // goes with Gain match).
    auto readout = host.ioHasMatch() && matchButton.getToggleState()
                       ? readoutText (host.ioStage().matchReadout.load())
                       : juce::String();
    if (readout != shownReadout)
    {
        shownReadout = std::move (readout);
        // Clipped to the strip so that a readout area lying partly outside it never asks for an
        // off-component repaint.
        const auto area = readoutArea.getIntersection (getLocalBounds());
        if (! area.isEmpty())
            repaint (area);
    }
}
} // namespace family
