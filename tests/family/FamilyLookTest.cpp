/*
 * Tests the family look-and-feel mostly by painting components into offscreen ARGB images and
 * checking single pixels or whole pictures against expected colours or against a second painting.
 * They cover switching between the light and dark palettes, the colours that switch sets and
 * restores, the mapping from shadow opacity to an alpha byte, how a component finds its palette
 * through its look, the side on which a rotary knob's accent arc lies, the toggle fill, the
 * caption text, the theme button, and the kept thumb shadows. KnobPicture paints a knob once and
 * then rebuilds its centre and thumb point from the slider's own rotary parameters and layout, so
 * that accent pixels can be counted per side.
 */
#include "FamilyLookAndFeel.h"
#include "ThemeButton.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Colours recorded in light mode and compared again after a trip to dark and back.
const int frameworkColourIds[] {
    juce::Slider::textBoxTextColourId,     juce::Slider::textBoxOutlineColourId, juce::Slider::textBoxBackgroundColourId,
    juce::Slider::textBoxHighlightColourId, juce::Label::textColourId,          juce::TextEditor::textColourId,
    juce::TextEditor::backgroundColourId,  juce::TextEditor::highlightColourId, juce::CaretComponent::caretColourId,
};

// Compares red, green and blue within a tolerance and ignores alpha; with tolerance 6, red 255
// against 250 passes but against 248 fails.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

// Paints a rotary knob on white and tells on which side of its centre the
// accent shows, leaving out the thumb (which carries an accent dot) and a
// narrow band around the vertical through the centre.
struct KnobPicture
{
    // Paints the slider on white, then works out where its centre and thumb lie.
    KnobPicture (double minimum, double maximum, double value)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setLookAndFeel (&look);
        slider.setRange (minimum, maximum);
        slider.setValue (value, juce::dontSendNotification);
        slider.setBounds (0, 0, 100, 100);

        // Cleared, then filled white, so that only the knob's own paint can match the accent
        // colour.
        image = juce::Image (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        slider.paintEntireComponent (g, false);

        // The centre and the thumb are found inside the slider bounds inset by 6 pixels, with a
        // radius 2 pixels under half the smaller side. For 100 by 100 bounds that gives w = h =
        // 88, radius 42 and centre (50, 50); the thumb mask only covers the dot if these agree
        // with where the look paints it.
        const auto rotary = slider.getRotaryParameters();
        const auto bounds = look.getSliderLayout (slider).sliderBounds.toFloat();
        const auto w = bounds.getWidth() - 12.0f, h = bounds.getHeight() - 12.0f;
        const auto radius = juce::jmin (w, h) / 2.0f - 2.0f;
        centre = { bounds.getX() + 6.0f + w / 2.0f, bounds.getY() + 6.0f + h / 2.0f };
        // Angle is measured clockwise from straight up (sine for x, minus cosine for y); value 12
        // in -24..24 gives pos 0.75.
        const auto pos = (float) slider.valueToProportionOfLength (value);
        const auto a = rotary.startAngleRadians + pos * (rotary.endAngleRadians - rotary.startAngleRadians);
        thumb = { centre.x + radius * std::sin (a), centre.y - radius * std::cos (a) };
    }

    // Clears the slider's pointer to look before the members are destroyed.
    ~KnobPicture() { slider.setLookAndFeel (nullptr); }

    // Counts accent-coloured pixels (within 6 per channel) on one side, skipping those within 9
    // pixels of the thumb and those within 3 pixels either side of the centre's x.
    int accentPixels (bool leftOfCentre) const
    {
        int count = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
            {
                // Samples at the pixel's centre, half a pixel in from its corner.
                const juce::Point<float> p ((float) x + 0.5f, (float) y + 0.5f);
                // The stroke's round cap reaches a little past the zero point.
                const bool left = p.x < centre.x - 3.0f, right = p.x > centre.x + 3.0f;
                if (p.getDistanceFrom (thumb) < 9.0f || ! (leftOfCentre ? left : right))
                    continue;
                if (near (image.getPixelAt (x, y), look.palette.accent, 6))
                    ++count;
            }
        return count;
    }

    // Declared before slider so that it outlives it.
    family::FamilyLookAndFeel look;
    juce::Slider slider;
    juce::Image image;
    juce::Point<float> centre, thumb;
};
} // namespace

// The light palette and framework colours must come back exactly after a switch to dark, not
// merely close.
TEST (FamilyLook, StartsLightAndReturnsToLightExactly)
{
    family::FamilyLookAndFeel look;
    EXPECT_FALSE (look.dark);
    EXPECT_TRUE (look.palette == family::FamilyPalette::light());

    std::vector<juce::Colour> lightColours;
    for (const int id : frameworkColourIds)
        lightColours.push_back (look.findColour (id));

    look.setDark (true);
    EXPECT_TRUE (look.dark);
    EXPECT_TRUE (look.palette == family::FamilyPalette::dark());
    const auto dark = family::FamilyPalette::dark();
    EXPECT_EQ (look.findColour (juce::Slider::textBoxTextColourId), dark.inkSoft);
    EXPECT_EQ (look.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (look.findColour (juce::Slider::textBoxHighlightColourId).getARGB(), 0x40FF9447u);
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId).getARGB(), 0x4CFF9447u);
    EXPECT_EQ (look.findColour (juce::TextEditor::backgroundColourId), dark.track);
    EXPECT_EQ (look.findColour (juce::CaretComponent::caretColourId), dark.accent);

    look.setDark (false);
    EXPECT_TRUE (look.palette == family::FamilyPalette::light());
    for (size_t i = 0; i < lightColours.size(); ++i)
        EXPECT_EQ (look.findColour (frameworkColourIds[i]), lightColours[i]) << "colour " << i;
    EXPECT_EQ (look.findColour (juce::Label::textColourId), family::FamilyPalette::light().inkSoft);
}

// Opacity times 255, rounded and clamped to 0..255, with NaN giving 0: 0.16 gives 40.8, so 41;
// 0.512 gives 130.56, so 131; 0.05 gives 12.75, so 13.
TEST (FamilyLook, ShadowOpacityBecomesAnAlphaByte)
{
    EXPECT_EQ (family::shadowAlpha (0.16f), 41);
    EXPECT_EQ (family::shadowAlpha (0.16f * 3.2f), 131);
    EXPECT_EQ (family::shadowAlpha (0.05f), 13);
    EXPECT_EQ (family::shadowAlpha (0.0f), 0);
    EXPECT_EQ (family::shadowAlpha (-2.0f), 0);
    EXPECT_EQ (family::shadowAlpha (1.0f), 255);
    EXPECT_EQ (family::shadowAlpha (7.0f), 255);
    EXPECT_EQ (family::shadowAlpha (std::nanf ("")), 0);
}

// A component with no family look falls back to the light palette; a child inside a parent that
// has one gets a reference to that look's own palette, which the address check proves.
TEST (FamilyLook, ComponentsFindTheirPaletteThroughTheirLook)
{
    juce::Component outside;
    EXPECT_TRUE (family::familyPalette (outside) == family::FamilyPalette::light());

    family::FamilyLookAndFeel look;
    look.setDark (true);
    juce::Component parent, child;
    parent.addChildComponent (child);
    parent.setLookAndFeel (&look);
    EXPECT_EQ (&family::familyPalette (child), &look.palette);
    EXPECT_TRUE (family::familyPalette (child) == family::FamilyPalette::dark());
    // Detached before look is destroyed.
    parent.setLookAndFeel (nullptr);
}

// With a range that straddles zero the arc starts at zero: none at zero, right of centre for
// positive values, left for negative ones.
TEST (FamilyLook, KnobArcRunsFromZeroWhenTheRangeStraddlesIt)
{
    {
        KnobPicture atZero (-24.0, 24.0, 0.0);
        EXPECT_EQ (atZero.accentPixels (true) + atZero.accentPixels (false), 0);
    }
    {
        KnobPicture up (-24.0, 24.0, 12.0);
        EXPECT_GT (up.accentPixels (false), 20);
        EXPECT_EQ (up.accentPixels (true), 0);
    }
    {
        KnobPicture down (-24.0, 24.0, -12.0);
        EXPECT_GT (down.accentPixels (true), 20);
        EXPECT_EQ (down.accentPixels (false), 0);
    }
    {
        // A range that starts at 0 draws from the start angle, lower left.
        KnobPicture fromStart (0.0, 100.0, 40.0);
        EXPECT_GT (fromStart.accentPixels (true), 20);
    }
}

// Samples the alpha at (10, 15), inside the toggle's fill: hover raises it when on, and off draws
// no fill there whether hovered or not.
TEST (FamilyLook, ToggleFillDependsOnStateAndHover)
{
    family::FamilyLookAndFeel look;
    juce::ToggleButton toggle ("x");
    toggle.setBounds (0, 0, 120, 30);

    const auto fillAlphaAt = [&] (bool on, bool hovered)
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 120, 30, true);
        juce::Graphics g (image);
        look.drawToggleButton (g, toggle, hovered, false);
        return (int) image.getPixelAt (10, 15).getAlpha();
    };

    EXPECT_NEAR (fillAlphaAt (true, true), 0x3D, 1);
    EXPECT_NEAR (fillAlphaAt (true, false), 0x2B, 1);
    EXPECT_EQ (fillAlphaAt (false, true), 0);
    EXPECT_EQ (fillAlphaAt (false, false), 0);
}

TEST (FamilyLook, CaptionIsUpperCaseInTheTopFourteenPixels)
{
    family::FamilyLookAndFeel look;
    const auto paint = [&] (const juce::String& text, bool direct)
    {
        juce::Image image (juce::Image::ARGB, 140, 40, true);
        juce::Graphics g (image);
        if (direct)
        {
            g.setColour (look.palette.inkSoft);
            g.setFont (family::familyFont (10.5f, false).withExtraKerningFactor (0.12f));
            g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, 140.0f, 14.0f), juce::Justification::centred, true);
        }
        else
        {
            family::drawCaption (g, look, text, { 0, 0, 140, 40 });
        }
        return image;
    };

    const auto caption = paint ("amount", false);
    const auto expected = paint ("AMOUNT", true);

    int inked = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 140; ++x)
        {
            const auto alpha = caption.getPixelAt (x, y).getAlpha();
            // Nothing may be painted from row 14 down.
            if (y >= 14)
            {
                ASSERT_EQ (alpha, 0) << x << "," << y;
            }
            inked += alpha > 0 ? 1 : 0;
            // Exact equality, so drawCaption must match font, colour, kerning and justification to
            // the bit.
            ASSERT_EQ (caption.getPixelAt (x, y), expected.getPixelAt (x, y));
        }
    // Guards against both pictures being empty, which would also compare equal.
    EXPECT_GT (inked, 30);
}

// In a 28 by 28 picture, (17, 14) lies right of the centre inside the ring, (10, 14) left of it,
// and (6, 14) on the ring.
TEST (FamilyLook, ThemeButtonIsARingWithItsRightHalfFilled)
{
    family::ThemeButton button;
    EXPECT_EQ (button.getName(), "theme");
    EXPECT_EQ (button.getTooltip(), "Switch light / dark");
    EXPECT_FALSE (button.getWantsKeyboardFocus());

    button.setBounds (0, 0, 28, 28);
    juce::Image image (juce::Image::ARGB, 28, 28, true);
    juce::Graphics g (image);
    button.paintEntireComponent (g, false);

    // Inside the ring: the right half is filled, the left half empty.
    EXPECT_EQ (image.getPixelAt (17, 14).getAlpha(), 255);
    // The filled half is opaque soft ink from the light palette.
    EXPECT_EQ (image.getPixelAt (17, 14).withAlpha (1.0f), family::FamilyPalette::light().inkSoft);
    EXPECT_EQ (image.getPixelAt (10, 14).getAlpha(), 0);
    // The ring itself on the left.
    EXPECT_GT (image.getPixelAt (6, 14).getAlpha(), 128);
}

// With the cache off every painting blurs afresh; with it on the same picture is painted twice, so
// that the first painting may store or replace a kept shadow and the second reuses it.
TEST (FamilyLook, KeptThumbShadowsPaintWhatAFreshBlurPaints)
{
    family::FamilyLookAndFeel look;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&look);
    knob.setRange (0.0, 100.0);
    knob.setBounds (0, 0, 106, 96);

    // The knob's picture on the body's background, at a scale, through an
    // optional clip (a repaint of part of it).
    const auto picture = [&] (bool kept, float scale, juce::Rectangle<int> clip)
    {
        look.cacheThumbShadows = kept;
        // Rounded sizes: at scale 1.37 the picture is 145 by 132.
        juce::Image image (juce::Image::ARGB, juce::roundToInt (106 * scale), juce::roundToInt (96 * scale), true);
        juce::Graphics g (image);
        // Same background for every painting, so shadow blending can be compared exactly.
        g.fillAll (look.palette.backgroundTop);
        g.addTransform (juce::AffineTransform::scale (scale));
        if (! clip.isEmpty())
            g.reduceClipRegion (clip);
        knob.paintEntireComponent (g, false);
        return image;
    };

    const auto samePixels = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    // More places than are kept, each visited twice, so that kept shadows
    // are both reused and replaced; whole and cut by the clip.
    const double values[] { 0.0, 37.3, 100.0, 62.9, 12.5, 88.1, 37.3, 0.0, 50.0, 62.9 };
    for (const bool dark : { false, true })
    {
        look.setDark (dark);
        for (const float scale : { 1.0f, 2.0f, 1.37f })
            for (const auto clip : { juce::Rectangle<int>(), juce::Rectangle<int> (0, 0, 53, 40) })
                for (const double value : values)
                {
                    knob.setValue (value, juce::dontSendNotification);
                    const auto fresh = picture (false, scale, clip);
                    EXPECT_TRUE (samePixels (picture (true, scale, clip), fresh))
                        << "dark " << dark << " scale " << scale << " value " << value << " clip " << clip.toString();
                    EXPECT_TRUE (samePixels (picture (true, scale, clip), fresh)); // from the kept one
                }
    }
    // Detached before look goes out of scope.
    knob.setLookAndFeel (nullptr);
}
