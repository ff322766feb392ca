/*
 * Draws a 16 px ring with a filled half disc, centred in the button, bright while hovered or
 * pressed; the button takes no keyboard focus.
 */
#include "ThemeButton.h"

#include "FamilyLookAndFeel.h"

ThemeButton::ThemeButton() : juce::Button ("theme")
{
    setTooltip ("Switch light / dark");
    setWantsKeyboardFocus (false);
}

void ThemeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = familyPalette (*this);
    g.setColour (highlighted || down ? p.ink : p.inkSoft);

    const auto cx = (float) (getWidth() - 16) / 2.0f;
    const auto cy = (float) (getHeight() - 16) / 2.0f;
    g.drawEllipse (cx + 0.75f, cy + 0.75f, 14.5f, 14.5f, 1.5f);

    juce::Path half;
    // JUCE angles run clockwise from twelve o'clock, so 0 to pi fills the right half.
    half.addPieSegment (cx + 2.5f, cy + 2.5f, 11.0f, 11.0f, 0.0f, juce::MathConstants<float>::pi, 0.0f);
    g.fillPath (half);
}
