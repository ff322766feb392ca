#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "IoStrip.h"
#include "LevelMeter.h"
#include "ScalingEditor.h"
#include "ScopedSettingsFolder.h"
#include "Settings.h"

#include <gtest/gtest.h>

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

// A test on a window whose timers the test drives itself, with settings of
// its own.
struct DrivenWindow : public ::testing::Test
{
    DrivenWindow()
    {
        body().stopTimer();
        window.editor->strip->stopTimer();
        window.editor->inMeter->stopTimer();
        window.editor->outMeter->stopTimer();
    }

    LirovanAudioProcessorEditor& body() { return window.content(); }
    lirovan::Engine& engine() { return window.processor.engine; }

    // One body tick with (or without) a processed block since the last one.
    void tick (bool audio)
    {
        if (audio)
            window.processor.blocksProcessed.fetch_add (1);
        body().timerCallback();
    }

    ScopedSettingsFolder folder;
    Window window;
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
