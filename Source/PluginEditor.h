#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "FamilyLookAndFeel.h"
#include "Help.h"
#include "ScalingEditor.h"
#include "ThemeButton.h"

#include "Engine.h"

#include <array>

class LirovanAudioProcessor;

// The body of the plug-in's window, 560 x 400 design pixels: the voice
// display, the Amount, High pass and Tone knobs, Listen, Start over, Live and the
// theme and help switches. createEditor() wraps it in a family::ScalingEditor,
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
    static juce::String toneText (double value);

    // The status line under the plot, and the message shown in the plot
    // while nothing is evened out yet (empty while the curves are drawn).
    juce::String statusText() const;
    juce::String plotMessage() const;

    // What the 50 ms tick repaints when what it shows has changed: the plot
    // (with room for its 2 px curve at the edges) and the status line.
    // Everything else in the body stays put between ticks.
    juce::Rectangle<int> changingArea() const;

    // The theme switch's click: the opposite of the instance's current
    // theme, kept in the instance and in the family settings file.
    void switchTheme();

    static constexpr int designWidth = 560;
    static constexpr int designHeight = 400;

    LirovanAudioProcessor& processor;
    family::FamilyLookAndFeel look;
    family::HelpTooltipWindow tips;
    juce::Slider amountKnob;
    juce::Slider highPassKnob;
    juce::Slider toneKnob;
    juce::ToggleButton listenButton;
    juce::TextButton startOverButton;
    juce::ToggleButton liveButton;
    family::ThemeButton themeButton;
    family::HelpButton helpButton;
    juce::AudioProcessorValueTreeState::SliderAttachment amountAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment highPassAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment toneAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment listenAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment liveAttachment;

    juce::Rectangle<int> displayArea, controlsArea, plotArea, statusArea, amountCell, highPassCell, toneCell;

    int lastBlockCount = 0;
    int staleTicks = 0;
    bool audioRunning = false;
    float shownWeight = 0.0f;

    // The body's unchanging drawing (background, mark, names, panels and
    // their shadows, captions) is kept as one picture at the window's own
    // pixels and redrawn only when the size, scale or theme changes. Off,
    // every paint draws it all anew (the tests compare the two).
    bool cacheStaticLayer = true;
    const juce::Image& cachedStaticLayer() const noexcept { return staticLayer; }

private:
    // What the voice display showed when the tick last asked for a repaint.
    struct Shown
    {
        juce::String status, message;
        std::array<float, 2 * lirovan::Engine::numBands> curves {};
        bool operator== (const Shown&) const;
    };

    Shown whatIsShown() const;
    void paintBackdrop (juce::Graphics&);
    void paintControlsPanel (juce::Graphics&);
    void paintVoiceDisplay (juce::Graphics&);
    bool paintStaticLayerFromCache (juce::Graphics&);

    Shown lastShown;
    bool shownOnce = false;
    juce::Image staticLayer;
    juce::AffineTransform staticLayerTransform;
    juce::Rectangle<int> staticLayerSize;
    bool staticLayerDark = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LirovanAudioProcessorEditor)
};
