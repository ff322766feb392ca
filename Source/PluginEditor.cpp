/*
 * Builds the plug-in window's body: the Amount, High pass and Tone knobs, the Listen and Live
 * switches tied to the processor's parameters, Start over, and the theme and help buttons. It
 * formats each knob's value text and derives every area from the body's current size. A 50 ms
 * timer follows the processor's theme, judges from the block counter whether audio is running, and
 * smooths the engine's published weight. Each tick it then repaints only the plot and status line,
 * and only when their snapshot has changed.
 */
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
const char* const amountTip =
    "How much the voice is evened out. It listens to the voice for a few seconds and then turns down the peaks and "
    "fills in the valleys in its sound, a little at a time. More follows the smooth line more closely.";

const char* const highPassTip =
    "Takes out rumble and thumps below this frequency, with a gentle slope (18 dB an octave) and no delay of its "
    "own. Off at the far left. Listen plays what it takes out as well.";

const char* const toneTip =
    "Tilts the sound around 1 kHz: to the left darker and warmer, to the right brighter, by up to 6 dB at the "
    "bottom and top of the voice. It is part of what the voice is evened towards, so Amount scales it too.";

const char* const listenTip =
    "Hear only the difference: what is being taken out of the voice. It should sound like a faint, thin version of "
    "the voice, and never loud.";

const char* const startOverTip =
    "Forget the voice and learn it again. It does this on its own over about twelve seconds of speech; use this "
    "when the voice on the track changes.";

const char* const liveTip =
    "Live: evens out the voice with no delay, for hearing yourself as you speak, streaming and live sound. It "
    "listens and learns just as before. Off, the sound comes about a tenth of a second late, which a recording "
    "program makes up for.";

// Keeps sizes worked out from a small window at zero or above: a height of 250 gives h - 300 =
// -50, which becomes 0.
int max0 (int v) noexcept { return v < 0 ? 0 : v; }
} // namespace

LirovanAudioProcessorEditor::LirovanAudioProcessorEditor (LirovanAudioProcessor& p)
    : processor (p),
      tips (this),
      amountKnob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow),
      highPassKnob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow),
      toneKnob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow),
      listenButton ("Listen"),
      startOverButton ("Start over"),
      liveButton ("Live"),
      amountAttachment (p.parameters, "amount", amountKnob),
      highPassAttachment (p.parameters, "highpass", highPassKnob),
      toneAttachment (p.parameters, "tone", toneKnob),
      listenAttachment (p.parameters, "listen", listenButton),
      liveAttachment (p.parameters, "live", liveButton)
{
    // The destructor sets this back to nullptr so no child is left pointing at look once the body
    // is gone.
    setLookAndFeel (&look);

    amountKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 18);
    // Double-clicking a knob returns it to its parameter's default (70, 20 and 0 here).
    amountKnob.setDoubleClickReturnValue (true, 70.0);
    amountKnob.textFromValueFunction = [] (double v) { return amountText (v); };
    // Shows the new formatting at once rather than after the knob first moves.
    amountKnob.updateText();
    amountKnob.setTooltip (amountTip);
    addAndMakeVisible (amountKnob);

    highPassKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 18);
    highPassKnob.setDoubleClickReturnValue (true, 20.0);
    highPassKnob.textFromValueFunction = [] (double v) { return highPassText (v); };
    highPassKnob.updateText();
    highPassKnob.setTooltip (highPassTip);
    addAndMakeVisible (highPassKnob);

    toneKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 18);
    toneKnob.setDoubleClickReturnValue (true, 0.0);
    toneKnob.textFromValueFunction = [] (double v) { return toneText (v); };
    toneKnob.updateText();
    toneKnob.setTooltip (toneTip);
    addAndMakeVisible (toneKnob);

    listenButton.setButtonText ("Listen to what is changed");
    listenButton.setTooltip (listenTip);
    addAndMakeVisible (listenButton);

    startOverButton.setTooltip (startOverTip);
    // Start over only raises the engine's atomic flag; the editor changes no audio state itself.
    startOverButton.onClick = [this] { processor.engine.relearnRequested.store (true); };
    addAndMakeVisible (startOverButton);

    liveButton.setTooltip (liveTip);
    addAndMakeVisible (liveButton);

    themeButton.onClick = [this] { switchTheme(); };
    addAndMakeVisible (themeButton);

    addAndMakeVisible (helpButton);

    look.setDark (processor.theme.isDark());
    // Sends the theme set just before to every child, so each draws in it from the first paint.
    sendLookAndFeelChange();

    family::noKeysOnButtons (*this);

    setSize (designWidth, designHeight);
    startTimer (50);
}

LirovanAudioProcessorEditor::~LirovanAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
}

juce::String LirovanAudioProcessorEditor::amountText (double value)
{
    // The negated test also sends NaN to "off": 0.3 gives "off", 69.6 gives "70 %".
    if (! (value >= 0.5))
        return "off";
    return juce::String (juce::roundToInt (value)) + " %";
}

juce::String LirovanAudioProcessorEditor::highPassText (double value)
{
    // The bottom of the 20 to 400 Hz range reads "off": 20.4 gives "off", 90 gives "90 Hz".
    if (! (value >= 20.5))
        return "off";
    return juce::String (juce::roundToInt (value)) + " Hz";
}

juce::String LirovanAudioProcessorEditor::toneText (double value)
{
    // To the step of the parameter; neutral shows no sign.
    const auto tenths = std::isfinite (value) ? (int) std::lround (value * 10.0) : 0;
    // -0.04 rounds to 0 tenths and shows "0 dB" with no sign; -1.26 gives -13 tenths, shown as
    // "-1.3 dB".
    if (tenths == 0)
        return "0 dB";
    return (tenths > 0 ? "+" : "-") + juce::String (std::abs (tenths) / 10.0, 1) + " dB";
}

void LirovanAudioProcessorEditor::switchTheme()
{
    // Only the processor's theme changes here; the next tick sees the difference and updates look.
    const bool dark = ! processor.theme.isDark();
    processor.theme.choose (dark);

    // Also written to the shared settings, which a new processor reads as its fallback theme.
    family::ThemeState::storeDark (dark);
}

void LirovanAudioProcessorEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    themeButton.setBounds (w - 52, 20, 28, 28);
    helpButton.setBounds (w - 86, 20, 28, 28);

    // At the 560 x 400 design size: display {24, 58, 512, 174}, plot {40, 92, 480, 100}, status
    // {40, 202, 480, 22}, controls {34, 236, 492, 130}.
    displayArea = { 24, 58, w - 48, h - 226 };
    plotArea = { 40, 92, max0 (w - 80), max0 (h - 300) };
    statusArea = { 40, h - 198, w - 80, 22 };
    controlsArea = { 34, h - 164, w - 68, 130 };
    // Three knob cells side by side, the buttons to their right.
    const int knobHeight = max0 (controlsArea.getHeight() - 34);
    amountCell = { 40, controlsArea.getY(), 100, controlsArea.getHeight() };
    highPassCell = amountCell.withX (amountCell.getRight());
    toneCell = highPassCell.withX (highPassCell.getRight());
    amountKnob.setBounds (amountCell.getX() + 5, controlsArea.getY() + 32, 90, knobHeight);
    highPassKnob.setBounds (highPassCell.getX() + 5, controlsArea.getY() + 32, 90, knobHeight);
    toneKnob.setBounds (toneCell.getX() + 5, controlsArea.getY() + 32, 90, knobHeight);

    // At design size buttonsX is 356, Listen is 154 wide ending at 510, and Live starts at 462.
    const int buttonsX = toneCell.getRight() + 16;
    listenButton.setBounds (buttonsX, controlsArea.getY() + 36, max0 (controlsArea.getRight() - 16 - buttonsX), 30);
    startOverButton.setBounds (buttonsX, controlsArea.getY() + 78, 94, 30);
    // Beside Start over, its right edge under Listen's.
    liveButton.setBounds (listenButton.getRight() - 48, controlsArea.getY() + 78, 48, 30);
}

void LirovanAudioProcessorEditor::timerCallback()
{
    const bool dark = processor.theme.isDark();
    if (look.dark != dark)
    {
        look.setDark (dark);
        sendLookAndFeelChange();
    }

    // processMain adds one per block. An unchanged count for 4 ticks, about 200 ms, marks the
    // audio as stopped.
    const int count = processor.blocksProcessed.load();
    if (count == lastBlockCount)
        staleTicks = juce::jmin (staleTicks + 1, 1 << 20); // stays "stale" however long the host rests
    else
        staleTicks = 0;
    lastBlockCount = count;
    audioRunning = staleTicks < 4;

    // A weight outside 0 to 1 (a damaged restored voice) is never shown as such.
    const float weight = processor.engine.publishedWeight.load();
    // Moves a fifth of the way each tick: from 0 towards 1, the weight reads 0.2, then 0.36, then
    // 0.488. A non-finite weight leaves it as it was.
    if (std::isfinite (weight))
        shownWeight += 0.2f * (juce::jlimit (0.0f, 1.0f, weight) - shownWeight);

    // Only the plot and the status line change between ticks, and at rest
    // not even they: a window left open should cost next to nothing.
    auto shown = whatIsShown();
    // The first tick always paints, since lastShown has not been filled yet.
    if (! shownOnce || ! (shown == lastShown))
    {
        lastShown = std::move (shown);
        shownOnce = true;
        repaint (changingArea());
    }
}

juce::Rectangle<int> LirovanAudioProcessorEditor::changingArea() const
{
    // The 2 px margin holds the curve's stroke at the plot's edges; the intersection keeps the
    // repaint inside the body.
    return plotArea.expanded (2).getUnion (statusArea).getIntersection (getLocalBounds());
}

LirovanAudioProcessorEditor::Shown LirovanAudioProcessorEditor::whatIsShown() const
{
    Shown shown;
    shown.status = statusText();
    shown.message = plotMessage();

    // While the message is shown the curves stay zero, so changing engine values alone cause no
    // repaint.
    if (shownWeight >= 0.02f) // the curves are drawn
    {
        auto& engine = processor.engine;
        for (size_t b = 0; b < engine.publishedGain.size(); ++b)
        {
            // Gains fill the first half of curves and deviations the second.
            shown.curves[b] = engine.publishedGain[b].load();
            shown.curves[b + engine.publishedGain.size()] = engine.publishedDeviation[b].load();
        }
    }
    return shown;
}

bool LirovanAudioProcessorEditor::Shown::operator== (const Shown& other) const
{
    // Bit for bit, so that a NaN compares equal to itself.
    return status == other.status && message == other.message
        && std::memcmp (curves.data(), other.curves.data(), sizeof (curves)) == 0;
}
