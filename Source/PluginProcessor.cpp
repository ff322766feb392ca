#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "SavedState.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr int parameterVersion = 1;

// A host can hand over anything; a non-finite parameter value keeps the
// last good one instead of poisoning the engine's glides.
inline float finiteOr (float value, float previous) noexcept
{
    return std::isfinite (value) ? value : previous;
}
}

juce::AudioProcessorValueTreeState::ParameterLayout LirovanAudioProcessor::createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Bool = juce::AudioParameterBool;
    using FloatAttributes = juce::AudioParameterFloatAttributes;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Typed text is read as a number the usual way, except that "nan" gives
    // the default instead of a value that is no number.
    const auto valueFromText = [] (float defaultValue)
    {
        return [defaultValue] (const juce::String& text)
        {
            const auto value = text.getFloatValue();
            return std::isnan (value) ? defaultValue : value;
        };
    };

    layout.add (std::make_unique<Float> (juce::ParameterID { "amount", parameterVersion }, "Amount",
                                         juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 70.0f,
                                         FloatAttributes().withLabel ("%").withValueFromStringFunction (valueFromText (70.0f))));
    // The skew puts 90 Hz at the middle of the control's travel.
    layout.add (std::make_unique<Float> (juce::ParameterID { "highpass", parameterVersion }, "High pass",
                                         juce::NormalisableRange<float> (20.0f, 400.0f, 0.1f, 0.4097399f), 20.0f,
                                         FloatAttributes().withLabel ("Hz").withValueFromStringFunction (valueFromText (20.0f))));
    layout.add (std::make_unique<Bool> (juce::ParameterID { "listen", parameterVersion }, "Listen", false));
    layout.add (std::make_unique<Float> (juce::ParameterID { "inGain", parameterVersion }, "Input Gain",
                                         juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f,
                                         FloatAttributes().withLabel ("dB").withValueFromStringFunction (valueFromText (0.0f))));
    layout.add (std::make_unique<Float> (juce::ParameterID { "outGain", parameterVersion }, "Output Gain",
                                         juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f,
                                         FloatAttributes().withLabel ("dB").withValueFromStringFunction (valueFromText (0.0f))));
    layout.add (std::make_unique<Bool> (juce::ParameterID { "gainMatch", parameterVersion }, "Gain Match", false));
    layout.add (std::make_unique<Bool> (juce::ParameterID { "bypass", parameterVersion }, "Bypass", false));

    return layout;
}

LirovanAudioProcessor::LirovanAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "STATE", createParameterLayout())
{
    amountValue = parameters.getRawParameterValue ("amount");
    highPassValue = parameters.getRawParameterValue ("highpass");
    listenValue = parameters.getRawParameterValue ("listen");

    io.inGainDb = parameters.getRawParameterValue ("inGain");
    io.outGainDb = parameters.getRawParameterValue ("outGain");
    io.matchSwitch = parameters.getRawParameterValue ("gainMatch");
    io.bypassSwitch = parameters.getRawParameterValue ("bypass");
    io.holdSwitch = parameters.getRawParameterValue ("listen"); // listening holds gain match

    theme.fallbackDark = family::ThemeState::storedDark();

    // Some hosts read the latency when they activate the plug-in, before the
    // first prepareToPlay has run; it is 4096 samples for life.
    setLatencySamples (lirovan::Engine::latencySamples);
}

bool LirovanAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    if (input != juce::AudioChannelSet::mono() && input != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == input;
}

juce::AudioProcessorParameter* LirovanAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

//==============================================================================
void LirovanAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedAtInvalidRate = ! lirovan::Engine::supportsRate (sampleRate);
    io.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    const auto* input = getBus (true, 0);
    preparedChannels = (input != nullptr && input->getNumberOfChannels() >= 2) ? 2 : 1;

    // A preparation keeps the voice the engine has, as if it were saved and
    // restored at once: the correction goes on as before. A restore not yet
    // adopted is newer and wins; after Start over nothing is kept.
    engine.keepVoiceThroughPreparation();
    engine.prepare (sampleRate, preparedChannels);
    engine.applyPendingState();

    // Amount and the corner start at the parameters' values, not glide to
    // them from the engine's construction values.
    engine.amountTarget = finiteOr (amountValue->load (std::memory_order_relaxed), engine.amountTarget * 100.0f) * 0.01f;
    engine.amount = engine.amountTarget;
    engine.highPassTarget = juce::jlimit (20.0f, 400.0f, finiteOr (highPassValue->load (std::memory_order_relaxed), engine.highPassTarget));
    engine.highPass = engine.highPassTarget;

    setLatencySamples (lirovan::Engine::latencySamples);
}

void LirovanAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The whole block flushes denormals, not only the main step: a signal
    // decaying into that range would otherwise slow the meters' true-peak
    // filters and the gain ramps by half. Only values below 1.2e-38 change.
    const juce::ScopedNoDenormals noDenormals;

    const int mainChannels = std::min (getMainBusNumInputChannels(), buffer.getNumChannels());
    const int samples = buffer.getNumSamples();

    if (mainChannels < 1 || samples < 1)
    {
        if (! preparedAtInvalidRate)
            processMain (buffer, midi);
        return;
    }

    const int latency = getLatencySamples();

    // The stage works on the main bus only; the view shares the host's
    // channel pointers and allocates nothing.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), mainChannels, samples);

    if (preparedAtInvalidRate)
    {
        io.delayOnly (view, latency);
        return;
    }

    const auto clearHistory = [this] { engine.clearAudioHistory(); };

    const int longest = io.longestBlock (latency);
    if (samples <= longest)
    {
        io.process (view, latency, [&] { processMain (buffer, midi); }, clearHistory);
        return;
    }

    // A host block longer than announced is played in pieces the dry line
    // holds; the main bus has at most two channels.
    float* pointers[2] {};
    const int pieceChannels = std::min (mainChannels, 2);
    for (int start = 0; start < samples; start += longest)
    {
        const int n = std::min (longest, samples - start);
        for (int ch = 0; ch < pieceChannels; ++ch)
            pointers[ch] = buffer.getWritePointer (ch) + start;
        juce::AudioBuffer<float> piece (pointers, pieceChannels, n);
        io.process (piece, latency, [&] { processMain (piece, midi); }, clearHistory);
    }
}

void LirovanAudioProcessor::reset()
{
    io.reset();
    engine.clearAudioHistory();
}

void LirovanAudioProcessor::processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    const int channels = std::min (buffer.getNumChannels(), preparedChannels);
    const int samples = buffer.getNumSamples();
    if (channels < 1 || samples < 1)
        return;

    engine.amountTarget = finiteOr (amountValue->load (std::memory_order_relaxed), engine.amountTarget * 100.0f) * 0.01f;
    engine.highPassTarget = juce::jlimit (20.0f, 400.0f, finiteOr (highPassValue->load (std::memory_order_relaxed), engine.highPassTarget));
    const bool listen = listenValue->load (std::memory_order_relaxed) > 0.5f;

    engine.applyPendingState();

    // The form (normal or listen) is chosen once for the block.
    engine.process (buffer.getArrayOfWritePointers(), channels, samples, listen);

    blocksProcessed.fetch_add (1, std::memory_order_relaxed);
}

//==============================================================================
void LirovanAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    {
        const juce::ScopedLock guard (theme.lock); // the window reads the theme from the live tree
        state = parameters.copyState();
    }

    const auto voice = engine.voiceToSave();
    if (voice.back() > 0.5f)
        state.setProperty ("voice", lirovan::savedState::voiceToBase64 (voice), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void LirovanAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    namespace saved = lirovan::savedState;

    if (! saved::safeToParse (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("STATE"))
        return;

    saved::dropBinaryAttributes (*xml);
    auto state = juce::ValueTree::fromXml (*xml);
    if (! state.isValid())
        return;

    const auto voiceText = state.getProperty ("voice").toString();
    state.removeProperty ("voice", nullptr);

    {
        const juce::ScopedLock guard (theme.lock); // the window reads the theme from the live tree
        parameters.replaceState (saved::legalState (state, *this));
    }

    // The saved instance had no voice: nor has this one from the next block.
    // A voice that does not decode changes nothing about the voice.
    if (voiceText.isEmpty())
        engine.clearState();
    else if (const auto voice = saved::voiceFromBase64 (voiceText))
        engine.loadState (*voice);
}

//==============================================================================
juce::AudioProcessorEditor* LirovanAudioProcessor::createEditor()
{
    return new family::ScalingEditor (*this, std::make_unique<LirovanAudioProcessorEditor> (*this));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LirovanAudioProcessor();
}
