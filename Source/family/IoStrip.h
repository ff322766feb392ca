#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "FamilyLookAndFeel.h"

#include <memory>

namespace family
{
class IoHost;

// The strip's own look: the family look, light until the host says dark.
class StripLook : public FamilyLookAndFeel
{
};

// The Bypass switch: a pill that turns red while the plug-in is bypassed.
class BypassToggle : public juce::ToggleButton
{
public:
    BypassToggle();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

// The band along the bottom of a family window: In, Match with its live
// readout, Bypass and Out. It reaches the plug-in only through IoHost.
class IoStrip : public juce::Component,
                public juce::Timer
{
public:
    explicit IoStrip (IoHost&);
    ~IoStrip() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The gain-match correction as the strip writes it: "+0.0 dB", "−2.3 dB"
    // (with a true minus sign; a small negative value keeps it).
    static juce::String readoutText (float db);

    class MatchButton : public juce::ToggleButton
    {
    public:
        using juce::ToggleButton::ToggleButton;
    };

    IoHost& host;
    StripLook look;
    juce::Slider inKnob;
    juce::Slider outKnob;
    MatchButton matchButton { "Match" };
    BypassToggle bypassToggle;
    juce::Rectangle<int> readoutArea;
    juce::String shownReadout; // the readout the timer last asked to show
    juce::AudioProcessorValueTreeState::SliderAttachment inAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment outAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IoStrip)
};
} // namespace family
