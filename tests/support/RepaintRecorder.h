#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Notes every repaint a visible component asks for, in its own
// coordinates, while it is installed as the component's cached image
// (JUCE 7.0.5 hands each repaint to that first); the repaints go no further.
// The component owns it. Painting the component shows nothing while it is
// installed: stopRecording() before taking pictures.
struct RepaintRecorder : public juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::Component& c) : component (c) {}

    void clear()
    {
        areas.clear();
        whole = 0;
    }

    bool nothing() const { return areas.isEmpty() && whole == 0; }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++whole;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}

    juce::Component& component;
    juce::RectangleList<int> areas;
    int whole = 0;
};

inline RepaintRecorder& recordRepaints (juce::Component& c)
{
    auto* recorder = new RepaintRecorder (c);
    c.setCachedComponentImage (recorder); // asks for a repaint itself
    recorder->clear();
    return *recorder;
}

inline void stopRecording (juce::Component& c)
{
    c.setCachedComponentImage (nullptr);
}
