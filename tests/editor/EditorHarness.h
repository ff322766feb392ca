#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "IoStrip.h"
#include "LevelMeter.h"
#include "ScalingEditor.h"
#include "Settings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace editortest
{
// The family settings file the tests' own configuration folder holds.
inline juce::File familyFile()
{
    return family::settingsFile (family::familySettingsOptions());
}

// A processor with the window the host would get from createEditor(),
// closed the way a host closes it.
struct Window
{
    Window()
    {
        editor.reset (dynamic_cast<family::ScalingEditor*> (processor.createEditor()));
    }

    ~Window() { close(); }

    void close()
    {
        if (editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    LirovanAudioProcessorEditor& content() const
    {
        return *dynamic_cast<LirovanAudioProcessorEditor*> (editor->content.get());
    }

    // Every timer of the window once, in the order they would first fire.
    void tickAll()
    {
        content().timerCallback();
        editor->strip->timerCallback();
        editor->inMeter->timerCallback();
        editor->outMeter->timerCallback();
    }

    juce::Image snapshot (float scale = 1.0f) const
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
    }

    LirovanAudioProcessor processor;
    std::unique_ptr<family::ScalingEditor> editor;
};

// Saves a picture for a person to look at when LIROVAN_PICTURES names a
// folder; tests never depend on it.
inline void keepPicture (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("LIROVAN_PICTURES", {});
    if (folder.isEmpty())
        return;

    juce::File file = juce::File (folder).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}
} // namespace editortest
