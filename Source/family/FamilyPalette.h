#pragma once

#include <juce_graphics/juce_graphics.h>

namespace family
{
// The family's colours by role, in a light and a dark version. Components
// never keep colours of their own: they ask for the current palette when
// they paint, so a theme change needs only a repaint.
struct FamilyPalette
{
    juce::Colour backgroundTop, backgroundBottom, panel, ink, inkSoft, track, accent, alert, onAccent, thumb;
    float shadow = 1.0f; // strength of drop shadows, multiplied into their opacity

    static FamilyPalette light() noexcept
    {
        return { juce::Colour (0xFFF8F4ECu), juce::Colour (0xFFEEE9DFu), juce::Colour (0xFFFDFBF6u),
                 juce::Colour (0xFF26231Eu), juce::Colour (0xFF8F897Eu), juce::Colour (0xFFE6E0D4u),
                 juce::Colour (0xFFEF7D2Du), juce::Colour (0xFFD8444Fu), juce::Colour (0xFFFFFFFFu),
                 juce::Colour (0xFFFFFFFFu), 1.0f };
    }

    static FamilyPalette dark() noexcept
    {
        return { juce::Colour (0xFF1F1D1Au), juce::Colour (0xFF151412u), juce::Colour (0xFF2A2724u),
                 juce::Colour (0xFFEFECE6u), juce::Colour (0xFF958E83u), juce::Colour (0xFF3B3833u),
                 juce::Colour (0xFFFF9447u), juce::Colour (0xFFFF6B7Au), juce::Colour (0xFF1F1005u),
                 juce::Colour (0xFFF2F3F5u), 3.2f };
    }

    bool operator== (const FamilyPalette& o) const noexcept
    {
        return backgroundTop == o.backgroundTop && backgroundBottom == o.backgroundBottom && panel == o.panel
            && ink == o.ink && inkSoft == o.inkSoft && track == o.track && accent == o.accent
            && alert == o.alert && onAccent == o.onAccent && thumb == o.thumb && shadow == o.shadow;
    }
    bool operator!= (const FamilyPalette& o) const noexcept { return ! (*this == o); }
};
} // namespace family
