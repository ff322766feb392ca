/*
 * Builds the editor window. The body and, when the processor is an IoHost, two meters and the I/O
 * strip are placed once inside holder at design size, and resized() scales holder with one
 * transform. The window's aspect ratio and size limits follow the design, and the scale is read
 * from and written back to the help settings file.
 */
#include "ScalingEditor.h"

#include "IoStage.h"
#include "IoStrip.h"
#include "LevelMeter.h"
#include "Settings.h"

namespace family
{
namespace
{
// Sizes in design pixels; meterTop and meterBottom become each meter's top and bottom margins.
constexpr int meterWidth = 64;
constexpr int stripHeight = 78;
constexpr int meterTop = 58;
constexpr int meterBottom = 14;
} // namespace

ScalingEditor::ScalingEditor (juce::AudioProcessor& processorToUse, std::unique_ptr<juce::Component> body)
    : juce::AudioProcessorEditor (processorToUse), content (std::move (body))
{
    const int contentWidth = content != nullptr ? juce::jmax (1, content->getWidth()) : 1;
    contentHeight = content != nullptr ? juce::jmax (1, content->getHeight()) : 1;

    addAndMakeVisible (holder);
    if (content != nullptr)
        holder.addAndMakeVisible (*content);

    if (auto* host = dynamic_cast<IoHost*> (&processorToUse))
    {
        strip = std::make_unique<IoStrip> (*host);
        holder.addAndMakeVisible (*strip);

        inMeter = std::make_unique<LevelMeter> (*host, false, meterTop, meterBottom);
        outMeter = std::make_unique<LevelMeter> (*host, true, meterTop, meterBottom);
        holder.addAndMakeVisible (*inMeter);
        holder.addAndMakeVisible (*outMeter);
    }

    const bool haveMeters = inMeter != nullptr && outMeter != nullptr;
    // For example, a 600×400 body with meters and strip gives a 728×478 design.
    designWidth = contentWidth + (haveMeters ? 2 * meterWidth : 0);
    designHeight = contentHeight + (strip != nullptr ? stripHeight : 0);

    const int m = haveMeters ? meterWidth : 0;
    holder.setBounds (holder.getX(), holder.getY(), designWidth, designHeight);
    if (content != nullptr)
        content->setBounds (m, 0, contentWidth, contentHeight);
    if (haveMeters)
    {
        inMeter->setBounds (0, 0, meterWidth, contentHeight);
        outMeter->setBounds (contentWidth + meterWidth, 0, meterWidth, contentHeight);
    }
    if (strip != nullptr)
        strip->setBounds (0, contentHeight, designWidth, stripHeight);

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    // 70% to 250% of design size, the same span as minimumScale and maximumScale.
    setResizeLimits (designWidth * 7 / 10, designHeight * 7 / 10, designWidth * 5 / 2, designHeight * 5 / 2);

    auto scale = sharedOptions()->getDoubleValue ("scale", 1.0);
    // Text that is no number reads as 0; NaN would slip past both bounds.
    if (! (scale >= minimumScale))
        scale = minimumScale;
    if (scale > maximumScale)
        scale = maximumScale;

    setSize (juce::roundToInt (designWidth * scale), juce::roundToInt (designHeight * scale));
}

ScalingEditor::~ScalingEditor()
{
    // The saved scale is width over design width; the fixed aspect ratio keeps the height in
    // agreement.
    writeSetting (helpSettingsOptions(), "scale", (double) getWidth() / (double) designWidth);

    // The children go in this order before holder and the base editor are destroyed.
    outMeter.reset();
    inMeter.reset();
    strip.reset();
    content.reset();
}

void ScalingEditor::resized()
{
    const auto s = (float) getWidth() / (float) designWidth;
    // holder keeps its design bounds and the transform does all the scaling: at 1092 px wide over
    // 728 the factor is 1.5.
    holder.setTransform (juce::AffineTransform::scale (s));
    holder.setBounds (0, 0, designWidth, designHeight);
}

std::unique_ptr<juce::PropertiesFile> ScalingEditor::sharedOptions() const
{
    return openSettings (helpSettingsOptions());
}
} // namespace family
