#include "FamilyFont.h"

#include <gtest/gtest.h>

// Without "Helvetica Neue" (every Linux machine) every family font is the
// embedded substitute, whatever fonts the system has, even none at all (the
// test suite runs this file once more with no font folders).
TEST (FamilyFont, WithoutHelveticaNeueEveryTextUsesTheEmbeddedSans)
{
    if (family::familyTypefaceInstalled())
        GTEST_SKIP() << "Helvetica Neue is installed here";

    for (const bool light : { false, true })
    {
        const auto font = family::familyFont (12.0f, light);
        EXPECT_EQ (font.getTypefacePtr(), family::embeddedSans());
        EXPECT_EQ (font.withExtraKerningFactor (0.12f).getTypefacePtr(), family::embeddedSans());
        EXPECT_FLOAT_EQ (font.getHeight(), family::substituteHeight (12.0f));
    }

    EXPECT_EQ (family::embeddedSans()->getName(), "Liberation Sans");
    EXPECT_GT (family::familyFont (13.0f, false).getStringWidthFloat ("Start over"), 40.0f);
}

TEST (FamilyFont, SubstituteHasTheRequestedTypefacesEmSquare)
{
    if (family::familyTypefaceInstalled())
        GTEST_SKIP() << "Helvetica Neue is installed here";

    // Helvetica Neue's ascent plus descent is 1.165 em, so at font height
    // 100 its em is 85.8 pixels; the substitute's em must be the same. Its
    // capital H is 1409 units of an em of 2048.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (family::familyFont (100.0f, false), "H", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    const auto em = outline.getBounds().getHeight() * 2048.0f / 1409.0f;
    EXPECT_NEAR (em, 100.0f / 1.165f, 0.5f);
}
