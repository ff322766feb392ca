#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "family/FamilyLookAndFeel.h"
#include "family/Help.h"
#include "family/ScalingEditor.h"
#include "family/ThemeButton.h"

class LirovanAudioProcessor;

// The body of the plug-in's window, 560 x 400 design pixels: the voice
// display, the Amount and High pass knobs, Listen, Start over and the theme
// and help switches. createEditor() wraps it in a family::ScalingEditor,
// which adds the meters and the I/O strip and scales the whole design.
class LirovanAudioProcessorEditor : public juce::Component,
                                    public juce::Timer
{
public:
    explicit LirovanAudioProcessorEditor (LirovanAudioProcessor&);
    ~LirovanAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // What the knobs' value boxes show.
    static juce::String amountText (double value);
    static juce::String highPassText (double value);

    // The status line under the plot, and the message shown in the plot
    // while nothing is evened out yet (empty while the curves are drawn).
    juce::String statusText() const;
    juce::String plotMessage() const;

    // The theme switch's click: the opposite of the instance's current
    // theme, kept in the instance and in the family settings file.
    void switchTheme();

    static constexpr int designWidth = 560;
    static constexpr int designHeight = 400;

    LirovanAudioProcessor& processor;
    FamilyLookAndFeel look;
    family::HelpTooltipWindow tips;
    juce::Slider amountKnob;
    juce::Slider highPassKnob;
    juce::ToggleButton listenButton;
    juce::TextButton startOverButton;
    ThemeButton themeButton;
    HelpButton helpButton;
    juce::AudioProcessorValueTreeState::SliderAttachment amountAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment highPassAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment listenAttachment;

    juce::Rectangle<int> displayArea, controlsArea, plotArea, statusArea, amountCell, highPassCell;

    int lastBlockCount = 0;
    int staleTicks = 0;
    bool audioRunning = false;
    float shownWeight = 0.0f;

private:
    void paintVoiceDisplay (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LirovanAudioProcessorEditor)
};
