#pragma once

#include "Noise.h"
#include "PluginProcessor.h"
#include "ProcessorChecks.h"
#include "RealtimeSupport.h"
#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

// A test of the processor in this process, on settings of its own.
class ProcessorFixture : public ::testing::Test
{
protected:
    ScopedSettingsFolder settings;
    juce::MidiBuffer midi;

    static void useLayout (juce::AudioProcessor& p, const juce::AudioChannelSet& set)
    {
        ASSERT_TRUE (p.setBusesLayout (rtcheck::layoutFor (set)));
    }

    // Runs `input` through in blocks of `blockSize` and returns the output.
    juce::AudioBuffer<float> run (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
    {
        return testsupport::runInBlocks (p, input, blockSize, midi);
    }
};
