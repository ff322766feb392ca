#pragma once

#include <juce_graphics/juce_graphics.h>

namespace family
{
// The family's one typeface. Every text of a family window gets its font
// from here: "Helvetica Neue" in the regular or the light style.
//
// Where "Helvetica Neue" is not installed (no Linux distribution ships it)
// JUCE 7.0.5 would fall back to whatever sans it finds first, or draw
// nothing at all on a machine without fonts. There the font is an embedded
// Helvetica-metric sans instead, sized so that its letters stand as tall as
// Helvetica Neue's at the same height, so a window looks alike everywhere.
juce::Font familyFont (float height, bool light);

// True when the requested "Helvetica Neue" is installed and used as is.
bool familyTypefaceInstalled();

// The embedded substitute (regular weight; it is also the lightest the
// substitute family offers). Never null.
juce::Typeface::Ptr embeddedSans();

// Height of the substitute that matches Helvetica Neue's letter size at
// the height asked for.
float substituteHeight (float height) noexcept;
} // namespace family
