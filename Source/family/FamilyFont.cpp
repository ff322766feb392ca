#include "FamilyFont.h"

#include "FamilyFonts.h" // generated at build time from the installed Liberation Sans

namespace
{
// Helvetica Neue's ascent plus descent is 1.165 em (952 + 213 of 1000
// units); the embedded Liberation Sans has 1.117 em (1854 + 434 of 2048).
// The framework makes a font's height the typeface's ascent plus descent,
// so at equal heights the substitute would draw its letters about 4 % too
// large. Scaling its height by the ratio gives both the same em square and
// so, within a percent, the same cap height, x-height and advance widths.
constexpr float requestedEmPerHeight = 1.0f / 1.165f;
constexpr float substituteEmPerHeight = 2048.0f / (1854.0f + 434.0f);
constexpr float substituteScale = requestedEmPerHeight / substituteEmPerHeight;
} // namespace

namespace family
{
bool familyTypefaceInstalled()
{
    static const bool installed = juce::Font::findAllTypefaceNames().contains ("Helvetica Neue");
    return installed;
}

namespace
{
// Lives until the framework shuts down, like its own typeface cache, so the
// typeface and its glyph cache go with the framework rather than with the
// program's static objects.
class EmbeddedSans : public juce::DeletedAtShutdown
{
public:
    ~EmbeddedSans() override { clearSingletonInstance(); }

    const juce::Typeface::Ptr typeface =
        juce::Typeface::createSystemTypefaceFor (FamilyFonts::LiberationSansRegular_ttf,
                                                 (size_t) FamilyFonts::LiberationSansRegular_ttfSize);

    JUCE_DECLARE_SINGLETON (EmbeddedSans, false)
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedSans)
} // namespace

juce::Typeface::Ptr embeddedSans()
{
    return EmbeddedSans::getInstance()->typeface;
}

float substituteHeight (float height) noexcept
{
    return height * substituteScale;
}
} // namespace family

juce::Font familyFont (float height, bool light)
{
    if (family::familyTypefaceInstalled())
        return juce::Font ("Helvetica Neue", light ? "Light" : "Regular", height);

    // The substitute has no light weight; its regular is the lightest it has.
    return juce::Font (family::embeddedSans()).withHeight (family::substituteHeight (height));
}
