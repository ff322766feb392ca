#include "PluginEditor.h"
#include "PluginProcessor.h"

LirovanAudioProcessorEditor::LirovanAudioProcessorEditor (LirovanAudioProcessor& p)
    : juce::AudioProcessorEditor (p), owner (p)
{
    setSize (688, 478);
}

void LirovanAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFFF8F4EC));
    g.setColour (juce::Colour (0xFF26231E));
    g.drawText ("DA Lirovan", getLocalBounds(), juce::Justification::centred);
}
