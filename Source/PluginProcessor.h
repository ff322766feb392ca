#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine.h"
#include "IoStage.h"
#include "LiveFilter.h"
#include "ThemeState.h"

#include <array>
#include <atomic>

class LirovanAudioProcessor : public juce::AudioProcessor,
                              public family::IoHost,
                              private juce::AudioProcessorValueTreeState::Listener,
                              private juce::Timer
{
public:
    LirovanAudioProcessor();
    ~LirovanAudioProcessor() override;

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
    // Live mode: the engine's correction applied by a filter with no delay.
    lirovan::LiveFilter live;
    family::ThemeState theme { &parameters.state };

    // The latency of a mode, as reported to the host.
    static int latencyOf (bool liveMode) noexcept
    {
        return liveMode ? lirovan::LiveFilter::latencySamples : lirovan::Engine::latencySamples;
    }
    bool liveSwitchOn() const noexcept { return liveValue->load (std::memory_order_relaxed) > 0.5f; }

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;
    // Message thread: tells the host the latency of the mode the switch is in.
    void reportLatency();
    // The Tone parameter, kept in range; a value that is no number keeps
    // the engine's.
    float toneFromParameter() const noexcept;

    // Audio thread: the live filter takes over with the history of the
    // input and the engine's gains in force, as if it had run all along;
    // a design those gains need runs over the next blocks.
    void startLive() noexcept;
    // Audio thread: the audio before this block is forgotten (the host
    // stopped, or a release from full bypass).
    void clearAudioHistory() noexcept;
    // Audio thread: the block in live mode, or fading between the modes.
    void processLive (float* const* channels, int channelCount, int samples, bool listen) noexcept;

    std::atomic<float>* amountValue = nullptr;
    std::atomic<float>* highPassValue = nullptr;
    std::atomic<float>* listenValue = nullptr;
    std::atomic<float>* liveValue = nullptr;
    std::atomic<float>* toneValue = nullptr;
    int preparedChannels = 0;
    // Audio thread: the live filter is primed and fed with every sample.
    bool liveRunning = false;
    // Audio thread: nothing has been heard since the preparation or since
    // the audio was forgotten, so a voice taken over now is designed at
    // once instead of faded to.
    bool liveFresh = true;
    // The message thread, when the processor was made on it.
    juce::Thread::ThreadID messageThread = nullptr;
    // Audio thread: the mode this block is in. Leaving live mode waits until
    // the engine's resynthesis, off in live mode, has refilled its output
    // (studioWarmUp samples still to go).
    bool liveThisBlock = false;
    bool switchThisBlock = false;
    int studioWarmUp = 0;
    // One engine hop of each channel: the engine's copy of the input, and
    // the input itself (for Listen).
    std::array<std::vector<float>, 2> studioScratch, dryScratch;
    // The input the live filter starts from, in order (the engine keeps it
    // in a ring).
    std::array<std::vector<float>, 2> historyScratch;
    // Saves and restores, one at a time, so that a save stores the
    // parameters and the voice of one state. Never the audio thread: it
    // adopts a restored voice from the engine without waiting.
    juce::CriticalSection stateLock;
    // The last preparation was at a rate the engine does not support: until
    // the next one, audio only passes through delayed by the latency.
    bool preparedAtInvalidRate = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LirovanAudioProcessor)
};
