/*
 * Paints the family look, taking every colour from the palette that setDark installs; the
 * constructor calls setDark (false), so palette and framework colour ids are set before the first
 * paint. Buttons and toggles are pills whose corner radius is half their height, and knobs are a
 * track arc, a value arc and a round thumb with a drop shadow. drawThumbShadow either leaves the
 * shadow to juce::DropShadow or keeps its blurred mask in a ring of four slots matched by thumb
 * position, so a knob that repaints without moving reuses its blur. familyPalette lets any
 * component find the palette through its look-and-feel.
 */
#include "FamilyLookAndFeel.h"

#include <cmath>

namespace
{
// Clamps a size that went negative to 0, so a component smaller than its insets draws an empty
// rectangle rather than an inverted one.
float max0 (float v) noexcept { return v < 0.0f ? 0.0f : v; }

// One pixel in from every edge: a 40 x 20 component gives (1, 1, 38, 18), and a 2-pixel-wide one
// gives width 0.
juce::Rectangle<float> insetByOne (const juce::Component& c) noexcept
{
    return { 1.0f, 1.0f, max0 ((float) c.getWidth() - 2.0f), max0 ((float) c.getHeight() - 2.0f) };
}
} // namespace

namespace family
{
juce::uint8 shadowAlpha (float opacity) noexcept
{
    if (! (opacity > 0.0f)) // also catches NaN
        return 0;
    if (opacity >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt (opacity * 255.0f);
}

void drawCaption (juce::Graphics& g, const FamilyLookAndFeel& look, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour (look.palette.inkSoft);
    g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.12f));
    g.drawText (text.toUpperCase(), juce::Rectangle<int> (area.getX(), area.getY(), area.getWidth(), 14).toFloat(),
                juce::Justification::centred, true);
}
} // namespace family

FamilyLookAndFeel::FamilyLookAndFeel()
{
    setDark (false);
}

void FamilyLookAndFeel::setDark (bool shouldBeDark)
{
    dark = shouldBeDark;
    // The palette must be assigned before the setColour calls below, which read from it.
    palette = shouldBeDark ? FamilyPalette::dark() : FamilyPalette::light();

    setColour (juce::Slider::textBoxTextColourId, palette.inkSoft);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, family::withAlphaByte (palette.accent, 0x40));
    setColour (juce::Label::textColourId, palette.inkSoft);
    setColour (juce::TextEditor::textColourId, palette.ink);
    setColour (juce::TextEditor::backgroundColourId, palette.track);
    setColour (juce::TextEditor::highlightColourId, family::withAlphaByte (palette.accent, 0x4C));
    setColour (juce::CaretComponent::caretColourId, palette.accent);
}

void FamilyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool highlighted, bool down)
{
    const auto r = insetByOne (button);
    auto fill = palette.accent;
    // Pressed takes precedence over hovered: a button that is both is drawn darker.
    if (down)
        fill = fill.darker (0.2f);
    else if (highlighted)
        fill = fill.brighter (0.1f);

    g.setColour (fill);
    g.fillRoundedRectangle (r, r.getHeight() / 2.0f);
}

void FamilyLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The button's own text colour is ignored; onAccent is drawn over the accent fill that
    // drawButtonBackground lays down.
    g.setColour (palette.onAccent);
    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), juce::Rectangle<int> (button.getWidth(), button.getHeight()).toFloat(),
                juce::Justification::centred, true);
}

void FamilyLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto r = insetByOne (button);
    juce::Colour text;

    if (button.getToggleState())
    {
        g.setColour (family::withAlphaByte (palette.accent, highlighted ? 0x3D : 0x2B));
        g.fillRoundedRectangle (r, r.getHeight() / 2.0f);

        g.setColour (palette.accent);
        // The outline rectangle lies half a pixel inside r on every side, so the 1.3-pixel stroke
        // stays within the component.
        g.drawRoundedRectangle ({ 1.5f, 1.5f, max0 (r.getWidth() - 1.0f), max0 (r.getHeight() - 1.0f) },
                                (r.getHeight() - 1.0f) / 2.0f, 1.3f);
        text = palette.ink;
    }
    else
    {
        g.setColour (highlighted ? palette.inkSoft : palette.track);
        g.drawRoundedRectangle (r, r.getHeight() / 2.0f, 1.3f);
        // An unticked toggle shows the ink colour with alpha 0xBF, on a transparent body with only
        // a track or inkSoft ring.
        text = family::withAlphaByte (palette.ink, 0xBF);
    }

    g.setColour (text);
    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), r, juce::Justification::centred, true);
}

juce::Font FamilyLookAndFeel::getLabelFont (juce::Label&)
{
    return familyFont (12.0f, true);
}

void FamilyLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    // Six pixels of margin on each side and 2 more off the radius leave room for the 12-pixel
    // thumb; a 60 x 60 knob gives w = h = 48, radius 22 and its centre at (x + 30, y + 30).
    const auto w = max0 ((float) width - 12.0f);
    const auto h = max0 ((float) height - 12.0f);
    const auto radius = juce::jmin (w, h) / 2.0f - 2.0f;
    const auto cx = (float) x + 6.0f + w / 2.0f;
    const auto cy = (float) y + 6.0f + h / 2.0f;

    // A knob whose range straddles zero draws its arc from the zero position.
    float origin = 0.0f;
    // For a range of -12 to 12 without skew, origin is 0.5, and pos 0.25 lights the arc from 0.25
    // to 0.5.
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        origin = (float) slider.valueToProportionOfLength (0.0);

    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, radius, radius, 0.0f, startAngle, endAngle, true);
    g.setColour (palette.track);
    g.strokePath (track, stroke);

    const auto a0 = startAngle + juce::jmin (pos, origin) * (endAngle - startAngle);
    const auto a1 = startAngle + juce::jmax (pos, origin) * (endAngle - startAngle);
    // At the origin the two angles meet, and no value arc is drawn.
    if (a1 - a0 > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, radius, radius, 0.0f, a0, a1, true);
        g.setColour (palette.accent);
        g.strokePath (value, stroke);
    }

    const auto a = startAngle + pos * (endAngle - startAngle);
    // Angles run clockwise from straight up: angle 0 puts the thumb at (cx, cy - radius).
    const juce::Point<float> t (cx + radius * std::sin (a), cy - radius * std::cos (a));

    const juce::Rectangle<float> ellipse (t.x - 6.0f, t.y - 6.0f, 12.0f, 12.0f);
    juce::Path thumb;
    thumb.addEllipse (ellipse);
    // The light palette (shadow 1.0) gives 0.16 and alpha 41; the dark one (3.2) gives 0.512 and
    // alpha 131; the 0.6 cap holds stronger shadows at alpha 153.
    const auto shadowOpacity = juce::jmin (0.16f * palette.shadow, 0.6f);
    drawThumbShadow (g, ellipse, juce::Colours::black.withAlpha (family::shadowAlpha (shadowOpacity)), 5, { 0, 1 });
    g.setColour (palette.thumb);
    g.fillPath (thumb);

    g.setColour (palette.accent);
    g.fillEllipse (t.x - 2.5f, t.y - 2.5f, 5.0f, 5.0f);
}

namespace
{
// JUCE 7.0.5's drop-shadow blur (a three-tap average, 2 x radius passes each
// way), which it keeps to itself: the cached shadow must be the one
// juce::DropShadow would draw, to the pixel.
void blurTriplets (juce::uint8* d, int num, int delta) noexcept
{
    // last holds the sample before its overwrite, so each output averages unblurred neighbours;
    // the end samples divide two values by 3, as the in-place average does.
    juce::uint32 last = d[0];
    d[0] = (juce::uint8) ((d[0] + d[delta] + 1) / 3);
    d += delta;
    num -= 2;

    do
    {
        const juce::uint32 newLast = d[0];
        d[0] = (juce::uint8) ((last + d[0] + d[delta] + 1) / 3);
        d += delta;
        last = newLast;
    } while (--num > 0);

    d[0] = (juce::uint8) ((last + d[0] + 1) / 3);
}

// Each row, then each column, is averaged 2 x radius times over; radius 5 gives ten passes each
// way.
void blurShadowMask (juce::Image& mask, int radius)
{
    const juce::Image::BitmapData bm (mask, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < bm.height; ++y)
        for (int i = 2 * radius; --i >= 0;)
            blurTriplets (bm.data + bm.lineStride * y, bm.width, 1);

    for (int x = 0; x < bm.width; ++x)
        for (int i = 2 * radius; --i >= 0;)
            blurTriplets (bm.data + x, bm.height, bm.lineStride);
}
} // namespace

void FamilyLookAndFeel::drawThumbShadow (juce::Graphics& g, juce::Rectangle<float> ellipse, juce::Colour colour,
                                         int radius, juce::Point<int> offset)
{
    juce::Path path;
    path.addEllipse (ellipse);

    // A repaint that shows only part of the shadow blurs only that part
    // (juce::DropShadow's own clipping), so only whole shadows are kept.
    const auto whole = (path.getBounds().getSmallestIntegerContainer() + offset).expanded (radius + 1);
    // Smaller than whole when the clip cuts the shadow; such a paint goes to juce::DropShadow
    // uncached.
    const auto area = whole.getIntersection (g.getClipBounds().expanded (radius + 1));
    if (! cacheThumbShadows || area != whole)
    {
        juce::DropShadow (colour, radius, offset).drawForPath (g, path);
        return;
    }

    const juce::Image* mask = nullptr;
    // Matching needs exact equality of the ellipse, so a thumb moved by a fraction of a pixel gets
    // a new mask; empty slots never match.
    for (const auto& kept : thumbShadows)
        if (kept.mask.isValid() && kept.ellipse == ellipse)
            mask = &kept.mask;

    if (mask == nullptr)
    {
        // Slots are overwritten round-robin, so the oldest of the four kept shadows is replaced
        // first.
        auto& slot = thumbShadows[nextThumbShadow];
        nextThumbShadow = (nextThumbShadow + 1) % thumbShadows.size();

        slot.ellipse = ellipse;
        slot.mask = juce::Image (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics m (slot.mask);
            m.setColour (juce::Colours::white);
            // Mask coordinates start at area's top-left, so the ellipse is shifted by the offset
            // minus that corner.
            m.fillPath (path, juce::AffineTransform::translation ((float) (offset.x - area.getX()),
                                                                  (float) (offset.y - area.getY())));
        }
        blurShadowMask (slot.mask, radius);
        mask = &slot.mask;
    }

    g.setColour (colour);
    // With the last argument true, the single-channel mask serves as alpha for the colour set just
    // above.
    g.drawImageAt (*mask, area.getX(), area.getY(), true);
}

const FamilyPalette& familyPalette (const juce::Component& c)
{
    // A component whose look is any other class falls back to the light palette.
    if (auto* look = dynamic_cast<FamilyLookAndFeel*> (&c.getLookAndFeel()))
        return look->palette;

    static const FamilyPalette fallback = FamilyPalette::light();
    return fallback;
}
