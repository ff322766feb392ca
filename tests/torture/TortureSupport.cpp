#include "TortureSupport.h"

#include <cstring>
#include <random>
#include <stdexcept>

namespace juce
{
    // JUCE 7.0.5's own dispatcher of one pending message (defined in
    // juce_events on Linux); modal loops are not compiled in.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace torture
{
    namespace
    {
        // JUCE 7.0.5's VST3 wrapper ends the component stream with
        // 8 zero bytes, its private data, the private data's size (8 bytes)
        // and this marker.
        constexpr const char* privateDataMarker = "JUCEPrivateData";

        juce::String vst3ParameterId (const juce::String& id)
        {
            // As the wrapper numbers parameters: the ID's string hash with
            // the top bit cleared.
            return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
        }
    }

    //==========================================================================
    juce::File Hosted::bundle()
    {
        return juce::File (LIROVAN_VST3_BUNDLE);
    }

    Hosted::Hosted()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());
        if (found.isEmpty())
            throw std::runtime_error ("cannot load " + bundle().getFullPathName().toStdString());

        juce::String error;
        plugin = format.createInstanceFromDescription (*found.getFirst(), 48000.0, 512, error);
        if (plugin == nullptr)
            throw std::runtime_error ("cannot create the plug-in: " + error.toStdString());
    }

    Hosted::~Hosted()
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    bool Hosted::setChannels (int n)
    {
        const auto set = n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        auto layout = plugin->getBusesLayout();
        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;
        return plugin->setBusesLayout (layout);
    }

    juce::AudioProcessorParameter& Hosted::parameter (const juce::String& id) const
    {
        const auto wanted = vst3ParameterId (id);
        for (auto* p : plugin->getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (withId->getParameterID() == wanted)
                    return *p;
        throw std::runtime_error ("no hosted parameter " + id.toStdString());
    }

    void Hosted::set (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValue (p.getValueForText (juce::String (value)));
    }

    juce::MemoryBlock Hosted::saveState()
    {
        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);
        return unwrapComponentState (hostState);
    }

    void Hosted::restoreState (const void* data, size_t size)
    {
        const auto wrapped = wrapComponentState (data, size);
        plugin->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    }

    juce::MemoryBlock wrapComponentState (const void* data, size_t size)
    {
        juce::XmlElement document ("VST3PluginState");
        // JUCE 7.0.5's own Base64 dialect (MemoryBlock::toBase64Encoding),
        // which is what the host reads back.
        document.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (document, wrapped);
        return wrapped;
    }

    juce::MemoryBlock unwrapComponentState (const juce::MemoryBlock& hostState)
    {
        const auto document = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (document == nullptr)
            return {};

        const auto* component = document->getChildByName ("IComponent");
        juce::MemoryBlock bytes;
        if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText()))
            return {};

        const auto markerSize = std::strlen (privateDataMarker);
        const auto size = bytes.getSize();
        const auto* d = static_cast<const char*> (bytes.getData());
        if (size >= markerSize + 16 && std::memcmp (d + size - markerSize, privateDataMarker, markerSize) == 0)
        {
            juce::uint64 privateSize = 0;
            std::memcpy (&privateSize, d + size - markerSize - 8, 8);
            privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
            const auto trailer = privateSize + markerSize + 16;
            if (trailer <= size)
                bytes.setSize (size - (size_t) trailer);
        }
        return bytes;
    }

    //==========================================================================
    Voice::Voice (double sampleRate, std::uint32_t seed)
        : rate (sampleRate), random ((juce::int64) seed)
    {
    }

    namespace
    {
        const std::array<double, 17> harmonicWeights = []
        {
            std::array<double, 17> w {};
            for (int h = 1; h < 17; ++h)
                w[(size_t) h] = 1.0 / (h * h * 0.5 + 0.5);
            return w;
        }();
    }

    float Voice::next() noexcept
    {
        if (--samplesLeft <= 0)
            startSegment();

        envelope += (float) (96.0 / rate) * (target - envelope);
        phase += 2.0 * juce::MathConstants<double>::pi * pitch / rate;
        if (phase > 2.0 * juce::MathConstants<double>::pi)
            phase -= 2.0 * juce::MathConstants<double>::pi;

        // Harmonics up to about 3 kHz, falling off, plus a little hiss;
        // sin (h phase) by the recurrence s[h] = 2 cos (phase) s[h-1] - s[h-2].
        const double twoCos = 2.0 * std::cos (phase);
        double previous = 0.0, current = std::sin (phase), x = 0.0;
        for (int h = 1; h <= 16 && h * pitch < std::min (3000.0, 0.45 * rate); ++h)
        {
            x += current * harmonicWeights[(size_t) h];
            const double next = twoCos * current - previous;
            previous = current;
            current = next;
        }

        const float hiss = 0.0005f * (2.0f * random.nextFloat() - 1.0f);
        return (float) (envelope * 0.4 * x) + hiss;
    }

    void Voice::fill (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
    {
        for (int i = start; i < start + numSamples; ++i)
        {
            const float x = next();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, c == 0 ? x : 0.8f * x);
        }
    }

    void Voice::startSegment() noexcept
    {
        voiced = ! voiced;
        samplesLeft = std::max (1, (int) (rate * (voiced ? 0.15 + 0.2 * random.nextDouble()
                                                          : 0.05 + 0.1 * random.nextDouble())));
        target = voiced ? juce::Decibels::decibelsToGain (-24.0f + 14.0f * random.nextFloat()) : 0.0f;
        pitch = 110.0 + 90.0 * random.nextDouble();
    }

    //==========================================================================
    void OutputCheck::scan (const juce::AudioBuffer<float>& buffer, int channels, int numSamples, std::int64_t position)
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto* x = buffer.getReadPointer (c);
            for (int i = 0; i < numSamples; ++i)
            {
                if (! std::isfinite (x[i]))
                {
                    ++nonFinite;
                    if (firstNonFinite < 0)
                        firstNonFinite = position + i;
                    lastNonFinite = std::max (lastNonFinite, position + (std::int64_t) i);
                }
                else
                {
                    if (isDenormal (x[i]))
                        ++denormal;
                    peak = std::max (peak, std::abs (x[i]));
                }
            }
        }
        samples += numSamples;
    }

    void pumpMessages (int milliseconds, const std::function<bool()>& done)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        for (;;)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            if ((done && done()) || juce::Time::getMillisecondCounter() >= end)
                return;
            juce::Thread::sleep (1);
        }
    }

    int settledLatency (juce::AudioPluginInstance& plugin, int expected)
    {
        pumpMessages (2000, [&] { return plugin.getLatencySamples() == expected; });
        return plugin.getLatencySamples();
    }

    std::vector<int> blockSequence (int total, std::uint32_t seed, bool withEmptyBlocks)
    {
        static constexpr int hostSizes[] = { 1, 7, 64, 100, 480, 511, 4096, 8192 };
        std::mt19937 random (seed);
        std::vector<int> sizes;
        int sum = 0;
        const auto add = [&] (int n) { sizes.push_back (n); sum += n; };

        for (int n : hostSizes)
            add (n);
        // A run of single samples across a frame boundary.
        for (int i = 0; i < 1500; ++i)
            add (1);

        std::uniform_int_distribution<int> kind (0, 9), anySize (1, 8192), smallSize (1, 64), pick (0, 7);
        while (sum < total)
        {
            const int k = kind (random);
            if (withEmptyBlocks && k == 0)
                sizes.push_back (0);
            else if (k < 4)
                add (hostSizes[pick (random)]);
            else if (k < 7)
                add (smallSize (random));
            else
                add (anySize (random));
        }
        return sizes;
    }

    bool parserTrap (const juce::MemoryBlock& bytes)
    {
        const auto* b = static_cast<const char*> (bytes.getData());
        int tags = 0;
        for (size_t i = 9; i + 1 < bytes.getSize(); ++i)
            if ((unsigned char) b[i] >= 0x80 || (b[i] == '<' && (b[i + 1] == '?' || ++tags > 4096)))
                return true;
        return false;
    }

    juce::String firstParameterOutOfRange (const juce::MemoryBlock& pluginState)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());
        if (xml == nullptr)
            return "the state does not parse";

        for (const auto& info : parameterTable)
        {
            const juce::XmlElement* found = nullptr;
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                if (child->getStringAttribute ("id") == info.id)
                    found = child;

            if (found == nullptr)
                return juce::String (info.id) + " is missing";

            const auto text = found->getStringAttribute ("value");
            const auto value = text.getDoubleValue();
            if (! std::isfinite (value) || value < info.low || value > info.high)
                return juce::String (info.id) + " = " + text;
        }
        return {};
    }
}
