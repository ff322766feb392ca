#include "EditorHarness.h"

#include "RepaintRecorder.h"
#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using editortest::Window;

namespace
{
// Where two pictures of the same size differ: how many pixels, and the
// smallest rectangle holding them all.
struct Difference
{
    int pixels = 0;
    juce::Rectangle<int> bounds;
};

Difference differenceOf (const juce::Image& a, const juce::Image& b)
{
    Difference d;
    if (a.getBounds() != b.getBounds())
    {
        d.pixels = -1;
        return d;
    }
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
            {
                ++d.pixels;
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                d.bounds = d.bounds.isEmpty() ? pixel : d.bounds.getUnion (pixel);
            }
    return d;
}

struct EditorRepaint : editortest::DrivenWindow
{
    // A learned voice: curves in both directions, a notch too deep to touch.
    void learnVoice (float shift)
    {
        for (size_t b = 0; b < engine().publishedGain.size(); ++b)
        {
            const auto x = (float) b + shift;
            engine().publishedGain[b].store (9.0f * std::sin (x / 4.0f)); // past the plot's edges
            engine().publishedDeviation[b].store (b == 20 ? -15.0f : 9.0f * std::cos (x / 6.0f));
        }
        engine().publishedWeight.store (1.0f);
        engine().publishedLevel.store (-30.0f);
    }

    void setScale (double scale)
    {
        auto& e = *window.editor;
        e.setSize (juce::roundToInt (e.designWidth * scale), juce::roundToInt (e.designHeight * scale));
    }

    // The body's area in the editor's pixels.
    juce::Rectangle<int> inEditor (juce::Rectangle<int> area) { return window.editor->getLocalArea (&body(), area); }
};
} // namespace

TEST_F (EditorRepaint, KeptPictureOfTheUnchangingPartsPaintsWhatAFullPaintDoes)
{
    learnVoice (0.0f);
    for (int i = 0; i < 40; ++i)
        tick (true);

    // Each size and theme in turn, so that each kept picture must also be
    // let go when the next one comes.
    for (const double scale : { 1.0, 2.0, 1.37, 0.7 })
        for (const bool dark : { false, true })
        {
            window.processor.theme.choose (dark);
            tick (true);
            setScale (scale);
            ASSERT_EQ (body().look.dark, dark);

            body().cacheStaticLayer = true;
            const auto first = window.snapshot();
            ASSERT_TRUE (body().cachedStaticLayer().isValid());
            // The picture is kept at the window's own pixels, from the
            // editor's corner to the body's far corner.
            EXPECT_EQ (body().cachedStaticLayer().getWidth(),
                       (int) std::ceil ((float) window.editor->getWidth() * (64.0f + 560.0f) / 688.0f - 0.001f));
            const auto again = window.snapshot(); // from the kept picture

            body().cacheStaticLayer = false;
            const auto direct = window.snapshot();
            body().cacheStaticLayer = true;

            const auto d1 = differenceOf (first, direct);
            const auto d2 = differenceOf (again, direct);
            EXPECT_EQ (d1.pixels, 0) << "dark " << dark << " scale " << scale << " at " << d1.bounds.toString();
            EXPECT_EQ (d2.pixels, 0) << "dark " << dark << " scale " << scale << " at " << d2.bounds.toString();
        }
}

TEST_F (EditorRepaint, TickRepaintsOnlyThePlotAndStatusLineAndOnlyWhenTheyChange)
{
    for (const double scale : { 1.0, 2.0 })
    {
        setScale (scale);
        engine().publishedWeight.store (0.0f);
        engine().publishedLevel.store (-120.0f);
        for (int i = 0; i < 60; ++i)
            tick (false);

        const auto changing = inEditor (body().changingArea());
        auto before = window.snapshot();

        // Each step changes what the body shows, with audio running or not;
        // the window's picture then changes only inside the changing area,
        // and repainting just that area over the old picture gives the new
        // one. Once the shown weight has settled, the ticks ask for nothing.
        const struct
        {
            std::function<void()> change;
            bool audio;
        } steps[] {
            { [&] { engine().publishedLevel.store (-30.0f); }, true }, // listening
            { [&] { learnVoice (0.0f); }, true },                      // learning, then evening out
            { [&] { learnVoice (3.0f); }, true },                      // the curves move
            { [] {}, false },                                          // the host stops
        };

        int stepNumber = 0;
        for (const auto& step : steps)
        {
            SCOPED_TRACE ("scale " + juce::String (scale).toStdString() + ", step " + std::to_string (stepNumber++));

            auto& repaints = recordRepaints (body());
            step.change();
            for (int i = 0; i < 60; ++i)
                tick (step.audio);
            EXPECT_FALSE (repaints.nothing());
            EXPECT_EQ (repaints.whole, 0);
            EXPECT_EQ (repaints.areas.getBounds(), body().changingArea());

            repaints.clear();
            for (int i = 0; i < 20; ++i)
                tick (step.audio);
            EXPECT_TRUE (repaints.nothing()) << repaints.areas.getBounds().toString();
            stopRecording (body());

            const auto after = window.snapshot();
            const auto d = differenceOf (before, after);
            EXPECT_GT (d.pixels, 0);
            EXPECT_TRUE (changing.contains (d.bounds)) << d.bounds.toString() << " outside " << changing.toString();

            {
                juce::Graphics g (before);
                g.reduceClipRegion (changing);
                window.editor->paintEntireComponent (g, true);
            }
            EXPECT_EQ (differenceOf (before, after).pixels, 0);
            before = after;
        }
    }
}
