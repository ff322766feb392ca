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
    // A mode, not a sound to automate: switching it changes the latency the
    // host compensates.
    layout.add (std::make_unique<Bool> (juce::ParameterID { "live", parameterVersion }, "Live", false,
                                        juce::AudioParameterBoolAttributes().withAutomatable (false)));
    // Darker below 0, brighter above: dB at the edges of the evened range.
    layout.add (std::make_unique<Float> (juce::ParameterID { "tone", parameterVersion }, "Tone",
                                         juce::NormalisableRange<float> (-lirovan::Engine::toneRange, lirovan::Engine::toneRange, 0.1f), 0.0f,
                                         FloatAttributes().withLabel ("dB").withValueFromStringFunction (valueFromText (0.0f))));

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
    liveValue = parameters.getRawParameterValue ("live");
    toneValue = parameters.getRawParameterValue ("tone");
    parameters.addParameterListener ("live", this);

    io.inGainDb = parameters.getRawParameterValue ("inGain");
    io.outGainDb = parameters.getRawParameterValue ("outGain");
    io.matchSwitch = parameters.getRawParameterValue ("gainMatch");
    io.bypassSwitch = parameters.getRawParameterValue ("bypass");
    io.holdSwitch = parameters.getRawParameterValue ("listen"); // listening holds gain match

    theme.fallbackDark = family::ThemeState::storedDark();

    // Some hosts read the latency when they activate the plug-in, before the
    // first prepareToPlay has run.
    setLatencySamples (latencyOf (liveSwitchOn()));
    if (juce::MessageManager::existsAndIsCurrentThread())
        messageThread = juce::Thread::getCurrentThreadId();
    startTimer (100);
}

LirovanAudioProcessor::~LirovanAudioProcessor()
{
    stopTimer();
    parameters.removeParameterListener ("live", this);
}

void LirovanAudioProcessor::parameterChanged (const juce::String&, float)
{
    // The host hears of a latency change on the message thread only (JUCE
    // 7.0.5's wrappers restart the component from setLatencySamples, and
    // posting a message would lock). The switch is not automatable, so this
    // is the message thread but for a host that sets it from elsewhere:
    // then the timer reports it. The thread is told by its ID, taken at
    // construction (JUCE 7.0.5's own test locks a mutex).
    if (messageThread != nullptr && juce::Thread::getCurrentThreadId() == messageThread)
        reportLatency();
}

void LirovanAudioProcessor::timerCallback()
{
    if (getLatencySamples() != latencyOf (liveSwitchOn()))
        reportLatency();
}

void LirovanAudioProcessor::reportLatency()
{
    setLatencySamples (latencyOf (liveSwitchOn()));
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

    // Amount and the corner start at the parameters' values, not glide to
    // them from the engine's construction values; the voice kept or
    // restored is then in force with them from the first sample.
    engine.amountTarget = finiteOr (amountValue->load (std::memory_order_relaxed), engine.amountTarget * 100.0f) * 0.01f;
    engine.amount = engine.amountTarget;
    engine.highPassTarget = juce::jlimit (20.0f, 400.0f, finiteOr (highPassValue->load (std::memory_order_relaxed), engine.highPassTarget));
    engine.highPass = engine.highPassTarget;
    engine.toneTarget = toneFromParameter();
    engine.tone = engine.toneTarget;
    engine.applyPendingState();
    engine.refreshBinGains();

    // The live filter is designed here, in either mode, for the correction
    // in force: live mode applies it from the first sample, and a switch to
    // live mode later needs no design unless the correction has moved. Its
    // silent history is the engine's.
    live.prepare (sampleRate, preparedChannels, maximumExpectedSamplesPerBlock);
    live.setTargetImmediately (engine.binGain.data());
    liveThisBlock = switchThisBlock = liveSwitchOn();
    liveRunning = liveThisBlock;
    liveFresh = true;
    engine.resynthesising = ! liveThisBlock;
    studioWarmUp = 0;
    for (auto* scratch : { &studioScratch, &dryScratch })
        for (auto& channel : *scratch)
            channel.assign ((size_t) lirovan::Engine::hopSize, 0.0f);
    for (auto& channel : historyScratch)
        channel.assign ((size_t) lirovan::Engine::fftSize, 0.0f);

    // A switch between the modes fades the old one out before the new one
    // comes in; the live filter's start fits in the silent half.
    io.latencyFadeLength = std::max (io.latencyFadeLength, 2 * live.startSamples());

    setLatencySamples (latencyOf (liveSwitchOn()));
}

float LirovanAudioProcessor::toneFromParameter() const noexcept
{
    constexpr float range = lirovan::Engine::toneRange;
    return juce::jlimit (-range, range, finiteOr (toneValue->load (std::memory_order_relaxed), engine.toneTarget));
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

    // The mode is read once per block; the stage fades its dry sound to the
    // new latency when it changes, and the main step fades its output.
    switchThisBlock = liveSwitchOn();
    if (switchThisBlock || io.fullyBypassed)
    {
        // Fully bypassed, the engine's output is not heard; a release
        // starts it afresh anyway.
        liveThisBlock = switchThisBlock;
        engine.resynthesising = engine.resynthesising || ! liveThisBlock;
        studioWarmUp = 0;
    }
    else if (liveThisBlock)
    {
        // Live mode stays until the studio output is whole again: the four
        // frames that overlap a sample, and the rest of the hop under way.
        if (! engine.resynthesising)
        {
            engine.resynthesising = true;
            studioWarmUp = lirovan::Engine::fftSize + lirovan::Engine::hopSize;
        }
        liveThisBlock = studioWarmUp > 0;
    }
    // At a rate the engine does not support nothing warms up: the switch rules.
    const int latency = latencyOf (preparedAtInvalidRate ? switchThisBlock : liveThisBlock);

    // The stage works on the main bus only; the view shares the host's
    // channel pointers and allocates nothing.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), mainChannels, samples);

    if (preparedAtInvalidRate)
    {
        io.delayOnly (view, latency);
        return;
    }

    const auto clearHistory = [this] {
        clearAudioHistory();
        // Live mode that starts here and has a design to make stays dry
        // while it is made.
        if (liveThisBlock && ! liveRunning)
        {
            startLive();
            if (live.isStarting())
                io.releaseHold = std::max (io.releaseHold, live.startSamples());
        }
    };

    // Pieces that hold the longer delay, so a fade between the modes always
    // finds the old delay's dry sound.
    const int longest = io.longestBlock (lirovan::Engine::latencySamples);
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
    clearAudioHistory();
}

void LirovanAudioProcessor::clearAudioHistory() noexcept
{
    // The live filter keeps its design: the correction in force applies
    // from the next sample, with nothing to design or feed.
    engine.clearAudioHistory();
    if (liveRunning)
        live.clearHistory();
    liveFresh = true;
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
    engine.toneTarget = toneFromParameter();
    const bool listen = listenValue->load (std::memory_order_relaxed) > 0.5f;

    // A voice taken over moves the running live filter to its correction:
    // before anything was heard at once, later by the usual crossfade (as
    // studio mode's frames fade it in). A filter not running starts from it.
    if (engine.applyPendingState() && liveRunning)
    {
        if (liveFresh)
            live.setTargetImmediately (engine.binGain.data());
        else
            live.setTarget (engine.binGain.data());
    }

    // The form (normal or listen) is chosen once for the block.
    if (liveThisBlock || io.latencyFading())
        processLive (buffer.getArrayOfWritePointers(), channels, samples, listen);
    else
    {
        liveRunning = false;
        engine.resynthesising = true;
        engine.process (buffer.getArrayOfWritePointers(), channels, samples, listen);
    }

    blocksProcessed.fetch_add (1, std::memory_order_relaxed);
}

void LirovanAudioProcessor::startLive() noexcept
{
    // The filter takes the input the engine still holds as its history, so
    // its partitions are full from the first sample; 3072 samples plus the
    // engine's place in its hop keep the long partitions half a hop away
    // from the engine's frames (both then count alike from a hop boundary).
    const int history = 3 * lirovan::Engine::hopSize + engine.hopCount;
    const int channels = engine.numChannels;
    const float* pointers[2] { historyScratch[0].data(), historyScratch[1].data() };
    for (int c = 0; c < channels; ++c)
    {
        const auto& ring = engine.dryRing[(size_t) c];
        auto& line = historyScratch[(size_t) c];
        const int start = engine.ringPos - history;
        for (int i = 0; i < history; ++i)
            line[(size_t) i] = ring[(size_t) ((start + i) & lirovan::Engine::ringMask)];
    }
    live.startFrom (pointers, channels, history, engine.binGain.data());
    liveRunning = true;
}

void LirovanAudioProcessor::processLive (float* const* block, int channelCount, int samples, bool listen) noexcept
{
    // Inside a fade between the modes the mode faded from plays out, then
    // the mode faded to comes in, by the stage's gains: never both at once.
    const bool fading = io.latencyFading();
    const bool toLive = io.fadeToDelay == lirovan::LiveFilter::latencySamples;
    // Going live: the samples before the live output is first heard.
    const int quietAhead = fading && toLive ? (int) ((0.5f - io.latencyFadeWeight (0)) * (float) io.latencyFadeLength) : 0;
    const int startLength = live.startSamples();

    // Going live, the filter starts as late as still lets a design it needs
    // take over before it is heard; with nothing to hide a design behind
    // (no fade, no release from bypass held dry), it is made at once.
    if (! liveRunning && quietAhead - samples < startLength)
    {
        startLive();
        if (live.isStarting() && std::max (quietAhead, io.releaseHold) < startLength)
            live.setTargetImmediately (engine.binGain.data());
    }

    // The studio output is heard only inside a fade, and going live only
    // until it has faded out; it is made ready ahead of a fade that leaves
    // live mode.
    const bool studioOver = fading && toLive && io.latencyFadeOutGain (0) <= 0.0f;
    engine.resynthesising = ! (switchThisBlock && (! fading || studioOver));
    studioWarmUp = std::max (0, studioWarmUp - samples);

    float* studio[2] { studioScratch[0].data(), studioScratch[1].data() };

    // In runs up to the engine's next frame: the filter takes the frame's
    // gains at the frame's own sample, whatever the block size.
    for (int done = 0; done < samples;)
    {
        const int run = std::min (samples - done, lirovan::Engine::hopSize - engine.hopCount);
        float* here[2] { block[0] + done, channelCount > 1 ? block[1] + done : nullptr };

        for (int c = 0; c < channelCount; ++c)
        {
            std::copy (here[c], here[c] + run, studio[c]);
            std::copy (here[c], here[c] + run, dryScratch[(size_t) c].data());
        }

        // The engine analyses (and resynthesises, for a fade) a copy.
        engine.process (studio, channelCount, run, listen);
        if (liveRunning)
        {
            live.process (here, channelCount, run);
            if (engine.hopCount == 0)
                live.setTarget (engine.binGain.data());
        }

        for (int c = 0; c < channelCount; ++c)
        {
            float* out = here[c];
            const float* dry = dryScratch[(size_t) c].data();
            if (! liveRunning)
                std::fill (out, out + run, 0.0f); // not heard yet
            else if (listen)
                for (int i = 0; i < run; ++i)
                    out[i] = dry[i] - out[i];

            if (fading)
            {
                for (int i = 0; i < run; ++i)
                {
                    const float fadingOut = io.latencyFadeOutGain (done + i);
                    const float comingIn = io.latencyFadeInGain (done + i);
                    out[i] = toLive ? out[i] * comingIn + studio[c][i] * fadingOut
                                    : out[i] * fadingOut + studio[c][i] * comingIn;
                }
            }
        }
        done += run;
    }
    if (liveRunning)
        liveFresh = false;

    // Live off and the fade over: the filter rests until it is needed again.
    if (! liveThisBlock && ! (fading && io.latencyFadeWeight (samples - 1) < 1.0f))
        liveRunning = false;
}

//==============================================================================
void LirovanAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    {
        // The parameters and the voice of one state: a restore on another
        // thread waits until both are read.
        const juce::ScopedLock saving (stateLock);
        {
            const juce::ScopedLock guard (theme.lock); // the window reads the theme from the live tree
            state = parameters.copyState();
        }

        double voiceRate = 0.0;
        const auto voice = engine.voiceToSave (voiceRate);
        lirovan::savedState::storeVoice (state, voice, voiceRate);
    }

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

    const auto restored = saved::takeVoice (state);

    // The parameters and the voice change together: a save on another
    // thread stores both of the state before or both of this one.
    const juce::ScopedLock restoring (stateLock);
    {
        const juce::ScopedLock guard (theme.lock); // the window reads the theme from the live tree
        parameters.replaceState (saved::legalState (state, *this));
    }

    // The saved instance had no voice: nor has this one from the next block.
    // A voice that does not decode changes nothing about the voice.
    if (! restored.present)
        engine.clearState();
    else if (restored.voice)
        engine.loadState (*restored.voice, restored.countedAtRate);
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
