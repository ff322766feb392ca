#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "FamilyFont.h"
#include "FamilyPalette.h"

#include <array>

// The family look: round knobs with a shadowed thumb, pill buttons and
// toggles, the palette's colours on the framework's text boxes. Everything
// else (tooltips included) is the framework's own look.
class FamilyLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FamilyLookAndFeel();

    // Installs the dark or light palette and the framework colours that
    // follow from it. Neither repaints nor notifies: the owner does.
    void setDark (bool shouldBeDark);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float pos,
                           float startAngle, float endAngle, juce::Slider&) override;

    FamilyPalette palette;
    bool dark = false;

    // Knob thumbs keep their blurred shadows, one for each of the last few
    // places a thumb stood: a knob repaints far more often than it moves.
    // Off, every paint blurs anew (the tests compare the two).
    bool cacheThumbShadows = true;

private:
    struct ThumbShadow
    {
        juce::Rectangle<float> ellipse;
        juce::Image mask;
    };

    // The drop shadow of a thumb (an ellipse), as juce::DropShadow draws it.
    void drawThumbShadow (juce::Graphics&, juce::Rectangle<float> ellipse, juce::Colour, int radius,
                          juce::Point<int> offset);

    std::array<ThumbShadow, 4> thumbShadows;
    size_t nextThumbShadow = 0;
};

// The palette of the component's look, or the light palette for a
// component outside any family look.
const FamilyPalette& familyPalette (const juce::Component& c);

namespace family
{
// A small upper-case caption centred in the 14-pixel band at the top of
// the area, whatever the area's height.
void drawCaption (juce::Graphics&, const FamilyLookAndFeel&, const juce::String& text, juce::Rectangle<int> area);

// The colour with its alpha byte replaced.
inline juce::Colour withAlphaByte (juce::Colour c, int alpha) noexcept
{
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha));
}

// Opacity to alpha byte the way the family's shadows want it: at or below
// 0 nothing, at or above 1 opaque, otherwise rounded.
juce::uint8 shadowAlpha (float opacity) noexcept;
} // namespace family
