#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Processors, editors, the hosting code and the plug-ins it loads need
    // JUCE 7.0.5's message manager; this thread is the message thread (it runs the
    // editors and their timers). No display is required.
    const juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
