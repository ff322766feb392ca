#pragma once

#include "IoStage.h"
#include "ThemeState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <utility>

// A processor that does nothing: silent, no programs, no state, no editor of
// its own.
class SilentProcessor : public juce::AudioProcessor
{
public:
    explicit SilentProcessor (juce::String nameToShow) : name (std::move (nameToShow)) {}
    // Forwards the bus layout to the juce::AudioProcessor base; the one-argument form leaves the
    // base with its default buses.
    SilentProcessor (juce::String nameToShow, const BusesProperties& buses)
        : juce::AudioProcessor (buses), name (std::move (nameToShow))
    {
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // Reports a single program numbered 0 rather than none; selecting or renaming it has no
    // effect.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // Saving writes nothing into the block and restoring ignores the data, so no test state
    // survives a save and load.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    const juce::String name;
};

// A family plug-in reduced to what the kit sees of it: a processor that offers
// IoHost with the family's four input/output parameters (the same IDs, ranges
// and texts as the product's), an IoStage wired to them, and a theme. The kit's
// tests use it in place of the product.
class FakeIoHost : public SilentProcessor,
                   public family::IoHost
{
public:
    // The state tree is typed "STATE" and gets no undo manager.
    explicit FakeIoHost (bool offersMatch = true)
        : SilentProcessor ("fake", stereoInAndOut()),
          hasMatch (offersMatch),
          parameters (*this, nullptr, "STATE", layout())
    {
        // Each ID here must match one in layout(). The atomics returned stay owned by parameters,
        // so io reads the current values through them for as long as this object lives.
        io.inGainDb = parameters.getRawParameterValue ("inGain");
        io.outGainDb = parameters.getRawParameterValue ("outGain");
        io.matchSwitch = parameters.getRawParameterValue ("gainMatch");
        io.bypassSwitch = parameters.getRawParameterValue ("bypass");
        theme.fallbackDark = family::ThemeState::storedDark();
    }

    // IoHost
    juce::AudioProcessorValueTreeState& ioState() override { return parameters; }
    family::IoStage& ioStage() override { return io; }
    // Names the output gain parameter by the same ID as in layout(); a string literal, so the
    // pointer never dangles.
    const char* ioOutputId() const override { return "outGain"; }
    // Fixed at construction; defaults to true.
    bool ioHasMatch() const override { return hasMatch; }
    bool ioDark() const override { return theme.isDark(); }

    // The order of these fields is their construction order: theme keeps a pointer to
    // parameters.state, so it must stay declared after parameters.
    const bool hasMatch;
    juce::AudioProcessorValueTreeState parameters;
    family::IoStage io;
    family::ThemeState theme { &parameters.state };

private:
    // Both buses are stereo and enabled by default.
    static BusesProperties stereoInAndOut()
    {
        const auto stereo = juce::AudioChannelSet::stereo();
        return BusesProperties().withInput ("Input", stereo, true).withOutput ("Output", stereo, true);
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        using Float = juce::AudioParameterFloat;
        using Bool = juce::AudioParameterBool;
        // Typed text becomes its leading number, so "3.5 dB" gives 3.5; a NaN result is turned
        // into 0, so this parser never returns NaN.
        const auto decibels = juce::AudioParameterFloatAttributes().withLabel ("dB").withValueFromStringFunction (
            [] (const juce::String& text) {
                const auto value = text.getFloatValue();
                return std::isnan (value) ? 0.0f : value;
            });
        // Shared by both gains: -24 to +24 dB in 0.1 dB steps, with 0 dB in the middle as the
        // default.
        const juce::NormalisableRange<float> range (-24.0f, 24.0f, 0.1f);

        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<Float> (juce::ParameterID { "inGain", 1 }, "Input Gain", range, 0.0f, decibels));
        l.add (std::make_unique<Float> (juce::ParameterID { "outGain", 1 }, "Output Gain", range, 0.0f, decibels));
        l.add (std::make_unique<Bool> (juce::ParameterID { "gainMatch", 1 }, "Gain Match", false));
        l.add (std::make_unique<Bool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
        return l;
    }
};
