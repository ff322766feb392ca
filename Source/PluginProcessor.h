#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine.h"
#include "IoStage.h"
#include "ThemeState.h"

#include <array>
#include <atomic>

class LirovanAudioProcessor : public juce::AudioProcessor,
                              public family::IoHost
{
public:
    LirovanAudioProcessor();
    ~LirovanAudioProcessor() override = default;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==========================================================================
    const juce::String getName() const override { return "DA Lirovan"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    // Forgets the audio heard so far (the host stopped or jumped); keeps the
    // learned voice, the correction and the parameters. Real-time safe.
    void reset() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    // The main step: the engine's per-sample exchange over the block.
    void processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // JUCE 7.0.5's VST3 wrapper lists the one program in a "Factory Presets"
    // list; hosts and validators want it named.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==========================================================================
    // What the family's strip and meters see of this processor.
    juce::AudioProcessorValueTreeState& ioState() override { return parameters; }
    family::IoStage& ioStage() override { return io; }
    const char* ioOutputId() const override { return "outGain"; }
    bool ioHasMatch() const override { return true; }
    bool ioDark() const override { return theme.isDark(); }

    //==========================================================================
    juce::AudioProcessorValueTreeState parameters;
    family::IoStage io;
    lirovan::Engine engine;
    std::atomic<int> blocksProcessed { 0 };
    family::ThemeState theme { &parameters.state };

private:
    std::atomic<float>* amountValue = nullptr;
    std::atomic<float>* highPassValue = nullptr;
    std::atomic<float>* listenValue = nullptr;
    int preparedChannels = 0;
    // The last preparation was at a rate the engine does not support: until
    // the next one, audio only passes through delayed by the latency.
    bool preparedAtInvalidRate = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LirovanAudioProcessor)
};
