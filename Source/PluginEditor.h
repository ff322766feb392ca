#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class LirovanAudioProcessor;

// The editor body. For now a plain placeholder window of the design size.
class LirovanAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit LirovanAudioProcessorEditor (LirovanAudioProcessor&);
    ~LirovanAudioProcessorEditor() override = default;

    void paint (juce::Graphics& g) override;

private:
    LirovanAudioProcessor& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LirovanAudioProcessorEditor)
};
