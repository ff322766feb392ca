// The body's own drawing: background, maker's mark and name, the plot of
// what the engine does to the voice with its status line, and the panel
// behind the knobs. All but the plot and status line is kept as one picture
// at the window's pixels (see paintStaticLayerFromCache).

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
using family::withAlphaByte;

constexpr int bands = lirovan::Engine::numBands;

// Band positions of the grid marks: 6 log2 (f / 70).
struct GridMark
{
    double position;
    const char* label;
};
constexpr GridMark gridMarks[] { { 3.087439299, "100" }, { 23.019008636, "1 k" }, { 42.950576782, "10 k" } };

// Deviation in dB to the plot's -1..1: notches deeper than 12 dB, which the
// correction leaves alone, lie on the zero line.
float deviationToPlot (float d) noexcept
{
    if (std::isnan (d) || d < -12.0f)
        return 0.0f;
    if (d < -8.0f)
        return -1.0f;
    return juce::jlimit (-1.0f, 1.0f, d / 8.0f);
}

float gainToPlot (float g) noexcept
{
    return std::isnan (g) ? 0.0f : juce::jlimit (-1.0f, 1.0f, g / 8.0f);
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification j)
{
    g.drawText (text, area.toFloat(), j, true);
}
} // namespace

void LirovanAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (cacheStaticLayer && paintStaticLayerFromCache (g))
    {
        // The plot and status line share no pixel with the controls panel
        // and its shadow, so they may come after it.
        paintVoiceDisplay (g);
        return;
    }

    paintBackdrop (g);
    paintVoiceDisplay (g);
    paintControlsPanel (g);
}

// Background, maker's mark and names, and the display panel with its title.
void LirovanAudioProcessorEditor::paintBackdrop (juce::Graphics& g)
{
    const auto& p = look.palette;
    const bool dark = look.dark;
    const int w = getWidth();
    const int h = getHeight();

    // Background.
    g.setGradientFill (juce::ColourGradient (p.backgroundTop, 0.0f, 0.0f, p.backgroundBottom, 0.0f, (float) h, false));
    g.fillAll();

    // Maker's mark: an orange fruit with a green leaf.
    g.setColour (p.accent);
    g.fillEllipse (30.0f, 23.927275f, 15.709091f, 20.072727f);

    juce::Path leaf;
    leaf.startNewSubPath (37.854546f, 24.145454f);
    leaf.cubicTo (37.854546f, 21.309092f, 40.47273f, 20.0f, 43.30909f, 20.436363f);
    leaf.cubicTo (42.872726f, 23.272728f, 40.47273f, 24.8f, 37.854546f, 24.145454f);
    leaf.closeSubPath();
    g.setColour (juce::Colour (dark ? 0xFF8FBD73u : 0xFF6E9F57u));
    g.fillPath (leaf);

    g.setColour (juce::Colour (dark ? 0xFF6A9A52u : 0xFF4F7A3Cu));
    g.drawLine (37.854546f, 24.145454f, 37.418182f, 21.745455f, 1.0f);

    // Names.
    g.setColour (p.ink);
    g.setFont (family::familyFont (21.0f, true).withExtraKerningFactor (0.1f));
    drawText (g, "da lirovan", { 58, 18, 200, 28 }, juce::Justification::centredLeft);

    g.setColour (p.inkSoft);
    g.setFont (family::familyFont (11.0f, true));
    drawText (g, "dorvale audio", { w - 298, 22, 200, 20 }, juce::Justification::centredRight);

    // Display panel, reaching down behind the controls.
    const juce::Rectangle<float> panel ((float) displayArea.getX(), (float) displayArea.getY(), (float) displayArea.getWidth(),
                                        (float) (controlsArea.getY() - displayArea.getY() + controlsArea.getHeight() + 10));
    g.setColour (withAlphaByte (p.panel, 140));
    g.fillRoundedRectangle (panel, 10.0f);
    g.setColour (withAlphaByte (p.inkSoft, dark ? 56 : 51));
    g.drawRoundedRectangle ({ panel.getX() + 0.5f, panel.getY() + 0.5f, juce::jmax (0.0f, panel.getWidth() - 1.0f),
                              juce::jmax (0.0f, panel.getHeight() - 1.0f) },
                            10.0f, 1.0f);

    g.setColour (p.inkSoft);
    g.setFont (family::familyFont (11.0f, false).withExtraKerningFactor (0.1f));
    drawText (g, "WHAT IT IS DOING TO THE VOICE", { displayArea.getX() + 16, displayArea.getY() + 12, 260, 14 },
              juce::Justification::centredLeft);
}

// The panel behind the knobs, its shadow and the knobs' captions.
void LirovanAudioProcessorEditor::paintControlsPanel (juce::Graphics& g)
{
    const auto& p = look.palette;

    juce::Path controls;
    controls.addRoundedRectangle (controlsArea.toFloat(), 12.0f);
    juce::DropShadow (juce::Colours::black.withAlpha (family::shadowAlpha (juce::jmin (0.05f * p.shadow, 0.6f))), 10, { 0, 2 })
        .drawForPath (g, controls);
    g.setColour (withAlphaByte (p.panel, 153));
    g.fillPath (controls);
    g.setColour (withAlphaByte (p.inkSoft, 76));
    g.strokePath (controls, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    family::drawCaption (g, look, "Amount", { amountCell.getX(), controlsArea.getY() + 12, amountCell.getWidth(), 14 });
    family::drawCaption (g, look, "High pass",
                         { highPassCell.getX(), controlsArea.getY() + 12, highPassCell.getWidth(), 14 });
    family::drawCaption (g, look, "Tone", { toneCell.getX(), controlsArea.getY() + 12, toneCell.getWidth(), 14 });
}

void LirovanAudioProcessorEditor::paintVoiceDisplay (juce::Graphics& g)
{
    const auto& p = look.palette;
    auto& engine = processor.engine;

    const auto px = (float) plotArea.getX();
    const auto py = (float) plotArea.getY();
    const auto pw = (float) plotArea.getWidth();
    const auto ph = (float) plotArea.getHeight();
    const int bottom = (int) (py + ph);
    const int left = (int) (px + 4.0f);

    g.setFont (family::familyFont (10.5f, true));

    for (const auto& mark : gridMarks)
    {
        const int xi = (int) (px + pw * (float) mark.position / 45.0f);
        if (ph > 0.0f)
        {
            g.setColour (withAlphaByte (p.inkSoft, 64));
            g.fillRect ((float) xi, py, 1.0f, ph);
        }
        g.setColour (p.inkSoft);
        drawText (g, mark.label, { xi + 3, bottom - 14, 40, 12 }, juce::Justification::left);
    }

    const int zeroY = (int) (py + ph / 2.0f);
    if (pw > 0.0f)
    {
        g.setColour (withAlphaByte (p.inkSoft, 115));
        g.fillRect (px, (float) zeroY, pw, 1.0f);
    }

    g.setColour (p.inkSoft);
    drawText (g, "turned down", { left, bottom - 28, 90, 12 }, juce::Justification::left);
    drawText (g, "turned up", { left, (int) (py + 2.0f), 90, 12 }, juce::Justification::left);

    const float mid = py + ph / 2.0f;
    const auto yOf = [&] (float t) { return mid - t * ph / 2.0f; };
    const auto xOf = [&] (int b) { return px + pw * (float) b / 45.0f; };

    if (shownWeight < 0.02f)
    {
        g.setColour (p.inkSoft);
        g.setFont (family::familyFont (13.0f, true));
        g.drawText (plotMessage(), plotArea.toFloat(), juce::Justification::centred, true);
    }
    else
    {
        juce::Path deviation;
        deviation.startNewSubPath (px, mid);
        for (int b = 0; b < bands; ++b)
            deviation.lineTo (xOf (b), yOf (deviationToPlot (engine.publishedDeviation[(size_t) b].load())));
        deviation.lineTo (xOf (bands - 1), mid);
        deviation.closeSubPath();
        g.setColour (withAlphaByte (p.ink, 26));
        g.fillPath (deviation);

        juce::Path area, line;
        area.startNewSubPath (px, mid);
        for (int b = 0; b < bands; ++b)
        {
            const juce::Point<float> point (xOf (b), yOf (gainToPlot (engine.publishedGain[(size_t) b].load())));
            area.lineTo (point);
            if (b == 0)
                line.startNewSubPath (point);
            else
                line.lineTo (point);
        }
        area.lineTo (xOf (bands - 1), mid);
        area.closeSubPath();
        g.setColour (withAlphaByte (p.accent, 71));
        g.fillPath (area);
        g.setColour (p.accent);
        g.strokePath (line, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    g.setColour (p.inkSoft);
    g.setFont (family::familyFont (12.5f, true));
    g.drawText (statusText(), statusArea.toFloat(), juce::Justification::centredLeft, true);
}

juce::String LirovanAudioProcessorEditor::plotMessage() const
{
    if (shownWeight >= 0.02f)
        return {};
    const float level = processor.engine.publishedLevel.load();
    return audioRunning && level > -70.0f ? "listening to the voice..." : "play the voice";
}

juce::String LirovanAudioProcessorEditor::statusText() const
{
    // A level that is no number counts as not heard.
    const float level = processor.engine.publishedLevel.load();

    if (audioRunning && level >= -70.0f)
        return shownWeight < 0.98f ? "learning the voice: " + juce::String (juce::roundToInt (shownWeight * 100.0f)) + " %"
                                   : juce::String ("evening out the voice (orange)");

    return shownWeight > 0.02f ? "waiting for the voice" : "waiting for a voice";
}

bool LirovanAudioProcessorEditor::paintStaticLayerFromCache (juce::Graphics& g)
{
    // The components between the window's root (the editor the host sees,
    // or the top-level window) and this body, root first. JUCE 7.0.5
    // paints a child by applying its transform, if it has one, then moving
    // the origin to its position; the picture is drawn through the same
    // steps from the root's origin, so that each of its pixels comes out of
    // the very arithmetic a direct paint of the body would use.
    juce::Array<juce::Component*> chain;
    for (juce::Component* c = this; c->getParentComponent() != nullptr
                                     && dynamic_cast<juce::AudioProcessorEditor*> (c) == nullptr;
         c = c->getParentComponent())
        chain.insert (0, c);

    juce::AffineTransform toRoot;
    for (auto* c : chain)
    {
        if (c->isTransformed())
            toRoot = c->getTransform().followedBy (toRoot);
        toRoot = juce::AffineTransform::translation ((float) c->getX(), (float) c->getY()).followedBy (toRoot);
    }

    // A display scale on top (a high-density screen) is put in front.
    const auto rootScale = std::sqrt (std::abs (toRoot.getDeterminant()));
    const auto extraScale = rootScale > 0.0f ? g.getInternalContext().getPhysicalPixelScaleFactor() / rootScale : 0.0f;
    if (! (extraScale > 0.0f))
        return false;
    const bool scaleInFront = std::abs (extraScale - 1.0f) > 0.001f;
    const auto toPixels = scaleInFront ? toRoot.followedBy (juce::AffineTransform::scale (extraScale)) : toRoot;

    const auto area = getLocalBounds().toFloat().transformedBy (toPixels);
    if (area.getX() < -0.01f || area.getY() < -0.01f || area.getRight() > 16384.0f || area.getBottom() > 16384.0f
        || area.isEmpty())
        return false;

    if (staticLayer.isNull() || ! (staticLayerTransform == toPixels) || staticLayerSize != getLocalBounds()
        || staticLayerDark != look.dark)
    {
        // From the root's origin to the body's far corner: the strip before
        // the body stays empty, the price of the same arithmetic.
        staticLayer = juce::Image (juce::Image::ARGB, (int) std::ceil (area.getRight()),
                                   (int) std::ceil (area.getBottom()), true);
        juce::Graphics layer (staticLayer);
        if (scaleInFront)
            layer.addTransform (juce::AffineTransform::scale (extraScale));
        for (auto* c : chain)
        {
            if (c->isTransformed())
                layer.addTransform (c->getTransform());
            layer.setOrigin (c->getPosition());
        }
        layer.reduceClipRegion (getLocalBounds());
        paintBackdrop (layer);
        paintControlsPanel (layer);

        staticLayerTransform = toPixels;
        staticLayerSize = getLocalBounds();
        staticLayerDark = look.dark;
    }

    // Pixel for pixel: whole-pixel offsets are copied, never resampled.
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    g.drawImageTransformed (staticLayer, toPixels.inverted());
    return true;
}
