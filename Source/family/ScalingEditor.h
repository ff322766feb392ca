#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace family
{
class IoStrip;
class LevelMeter;

// The window the host sees. It lays out the plug-in's body, the two level
// meters at its sides and the I/O strip below once, at design size, and
// scales that whole design to the window with one transform, keeping the
// aspect ratio. The scale is remembered in the family settings file.
class ScalingEditor : public juce::AudioProcessorEditor
{
public:
    // content must already have its design size; the window owns it.
    ScalingEditor (juce::AudioProcessor&, std::unique_ptr<juce::Component> content);
    ~ScalingEditor() override;

    void resized() override;

    static constexpr double minimumScale = 0.7;
    static constexpr double maximumScale = 2.5;

    juce::Component holder;
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<IoStrip> strip;
    std::unique_ptr<LevelMeter> inMeter;
    std::unique_ptr<LevelMeter> outMeter;
    int designWidth = 1;
    int designHeight = 1;
    int contentHeight = 1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScalingEditor)
};
} // namespace family
