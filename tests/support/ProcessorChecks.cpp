/*
 * Checks and helpers shared by processor tests. A parameter table read once from a fresh processor
 * gives each ID's plain range. The range checks of live parameters and of saved state bytes both
 * use it. Other helpers set parameters in plain units, copy the engine's published values, run
 * audio in blocks and build state bytes. The range checks return an empty string on success, or a
 * short message naming the first failure.
 */
#include "ProcessorChecks.h"

#include <algorithm>
#include <cmath>

namespace testsupport
{
    const std::vector<ParameterRange>& parameterTable()
    {
        // The static lambda runs only on the first call. Parameters that are not
        // RangedAudioParameter have no range and are left out.
        static const auto table = [] {
            std::vector<ParameterRange> t;
            LirovanAudioProcessor p;
            for (auto* parameter : p.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                {
                    const auto& range = ranged->getNormalisableRange();
                    t.push_back ({ ranged->getParameterID(), range.start, range.end });
                }
            return t;
        }();
        return table;
    }

    void setPlain (LirovanAudioProcessor& p, const juce::String& id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        // The plain value is converted to 0..1 with the parameter's own range before the host is
        // notified.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    lirovan::Engine::Voice publishedVoiceOf (const LirovanAudioProcessor& p)
    {
        lirovan::Engine::Voice v {};
        // Each band is loaded on its own, so the copy is not one snapshot if the audio thread
        // publishes meanwhile.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = p.engine.publishedVoice[i].load();
        return v;
    }

    juce::String firstParameterOutOfRange (LirovanAudioProcessor& p)
    {
        for (const auto& info : parameterTable())
        {
            const float v = p.parameters.getRawParameterValue (info.id)->load();
            // Raw values are plain units. NaN or infinity fails before the range test, because
            // comparisons with NaN are false.
            if (! std::isfinite (v) || v < info.low || v > info.high)
                return info.id + " = " + juce::String (v);
        }
        return {};
    }

    juce::String firstParameterOutOfRange (const juce::MemoryBlock& pluginState)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());
        if (xml == nullptr)
            return "the state does not parse";

        for (const auto& info : parameterTable())
        {
            const juce::XmlElement* found = nullptr;
            // If several PARAM children share an ID, the last one is the one checked.
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                if (child->getStringAttribute ("id") == info.id)
                    found = child;

            if (found == nullptr)
                return info.id + " is missing";

            const auto text = found->getStringAttribute ("value");
            const auto value = text.getDoubleValue();
            if (! std::isfinite (value) || value < info.low || value > info.high)
                return info.id + " = " + text;
        }
        return {};
    }

    juce::String firstNonFiniteEngineValue (const lirovan::Engine& e)
    {
        const auto finite = [] (const auto& values) {
            return std::all_of (std::begin (values), std::end (values), [] (auto x) { return std::isfinite ((float) x); });
        };
        // The groups are checked in a fixed order, and only the first non-finite group is named.
        if (! finite (e.bandLevel))
            return "bandLevel";
        if (! finite (e.currentGain))
            return "currentGain";
        if (! finite (e.targetGain))
            return "targetGain";
        if (! finite (e.binGain))
            return "binGain";
        if (! std::isfinite (e.learnedFrames))
            return "learnedFrames";
        if (! std::isfinite (e.amount) || ! std::isfinite (e.amountTarget))
            return "amount";
        if (! std::isfinite (e.highPass) || ! std::isfinite (e.highPassTarget))
            return "highPass";
        if (! std::isfinite (e.tone) || ! std::isfinite (e.toneTarget))
            return "tone";
        if (! std::isfinite (e.trackedLevel))
            return "trackedLevel";
        for (const auto& v : e.publishedVoice)
            if (! std::isfinite (v.load()))
                return "publishedVoice";
        for (const auto& v : e.publishedGain)
            if (! std::isfinite (v.load()))
                return "publishedGain";
        for (const auto& v : e.publishedDeviation)
            if (! std::isfinite (v.load()))
                return "publishedDeviation";
        if (! std::isfinite (e.publishedWeight.load()))
            return "publishedWeight";
        return {};
    }

    bool parserTrap (const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);
        int tags = 0;
        // Scanning starts at byte 9 and stops before the last byte. A '<' followed by '?' returns
        // at once; any other '<' counts towards the limit.
        for (std::size_t i = 9; i + 1 < size; ++i)
            if ((unsigned char) bytes[i] >= 0x80 || (bytes[i] == '<' && (bytes[i + 1] == '?' || ++tags > 4096)))
                return true;
        return false;
    }

    juce::AudioBuffer<float> runInBlocks (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize,
                                          juce::MidiBuffer& midi)
    {
        // Processing happens in place on a copy of the input. For example, 1000 samples in blocks
        // of 256 run as 256, 256, 256 and 232.
        juce::AudioBuffer<float> output (input);
        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const int n = std::min (blockSize, input.getNumSamples() - start);
            // This block uses output's channel pointers, offset by start, so no samples are
            // copied.
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            p.processBlock (block, midi);
        }
        return output;
    }

    juce::MemoryBlock stateWithVoice (const juce::String& voiceText, bool live)
    {
        LirovanAudioProcessor source;
        auto* liveSwitch = source.parameters.getParameter ("live");
        liveSwitch->setValueNotifyingHost (live ? 1.0f : 0.0f);
        juce::MemoryBlock saved;
        source.getStateInformation (saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        // An empty voiceText removes the voice attribute altogether rather than storing an empty
        // one.
        if (voiceText.isEmpty())
            xml->removeAttribute ("voice");
        else
            xml->setAttribute ("voice", voiceText);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    juce::MemoryBlock framedState (const juce::String& xml)
    {
        juce::MemoryOutputStream out;
        // Writes a header int, the UTF-8 byte count, the text and a trailing zero byte. Any text
        // can be framed this way, valid XML or not.
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.getNumBytesAsUTF8());
        out << xml;
        out.writeByte (0);
        return out.getMemoryBlock();
    }
}
