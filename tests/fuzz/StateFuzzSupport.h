#pragma once

// What the state fuzz target, its seed writer and its replay share.

#include "PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace statefuzz
{
    using VoiceArray = lirovan::Engine::Voice;

    struct Range
    {
        const char* id;
        float low, high;
    };

    inline constexpr std::array<Range, 8> ranges { {
        { "amount", 0.0f, 100.0f }, { "highpass", 20.0f, 400.0f }, { "listen", 0.0f, 1.0f },
        { "inGain", -24.0f, 24.0f }, { "outGain", -24.0f, 24.0f }, { "gainMatch", 0.0f, 1.0f },
        { "bypass", 0.0f, 1.0f }, { "live", 0.0f, 1.0f },
    } };

    inline void setPlain (LirovanAudioProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // A stereo processor at 48 kHz with parameters away from their defaults
    // and a learned voice (a plausible one, handed over as a restored state
    // would hand it) already adopted.
    inline void prepareWithLearnedVoice (LirovanAudioProcessor& p)
    {
        p.prepareToPlay (48000.0, 1024);
        setPlain (p, "amount", 42.5f);
        setPlain (p, "highpass", 90.0f);
        setPlain (p, "inGain", -3.2f);
        setPlain (p, "outGain", 4.1f);
        setPlain (p, "gainMatch", 1.0f);

        VoiceArray voice {};
        for (int b = 0; b < lirovan::Engine::numBands; ++b)
            voice[(size_t) b] = -45.0f - 0.4f * (float) b + 6.0f * std::sin (0.9f * (float) b);
        voice.back() = 300.0f;
        p.engine.loadState (voice);

        juce::AudioBuffer<float> silence (2, 1024);
        juce::MidiBuffer midi;
        silence.clear();
        p.processBlock (silence, midi);
    }

    // A few harmonics of a low voice, mostly below 4 kHz.
    inline void fillVoice (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = i / 48000.0;
            double x = 0.0;
            for (int h = 1; h <= 10; ++h)
                x += std::sin (2.0 * juce::MathConstants<double>::pi * 140.0 * h * t) / (h * h);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, (float) (0.1 * x) * (c == 0 ? 1.0f : 0.8f));
        }
    }

    inline VoiceArray publishedVoiceOf (const LirovanAudioProcessor& p)
    {
        VoiceArray v {};
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = p.engine.publishedVoice[i].load();
        return v;
    }

    // Whether bytes could send JUCE 7.0.5's XML reader into
    // one of its traps: a processing instruction after the start (it never
    // returns), bytes beyond ASCII (it reads past the end of a malformed
    // UTF-8 sequence) or thousands of tags (a nesting deep enough to overflow
    // its recursion). The harness then skips its own parse of the input.
    inline bool parserTrap (const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);
        int tags = 0;
        for (std::size_t i = 9; i + 1 < size; ++i)
            if ((unsigned char) bytes[i] >= 0x80 || (bytes[i] == '<' && (bytes[i + 1] == '?' || ++tags > 4096)))
                return true;
        return false;
    }

    // Whether the document's "voice" decodes to the 188 bytes of a voice.
    inline bool decodesToAVoice (const juce::XmlElement& xml)
    {
        if (! xml.hasAttribute ("voice"))
            return false;
        juce::MemoryOutputStream decoded;
        return juce::Base64::convertFromBase64 (decoded, xml.getStringAttribute ("voice"))
               && decoded.getDataSize() == sizeof (float) * lirovan::Engine::voiceSize;
    }

    inline juce::String firstParameterOutOfRange (LirovanAudioProcessor& p)
    {
        for (const auto& r : ranges)
        {
            const float v = p.parameters.getRawParameterValue (r.id)->load();
            if (! std::isfinite (v) || v < r.low || v > r.high)
                return juce::String (r.id) + " = " + juce::String (v);
        }
        return {};
    }

    inline juce::String firstNonFiniteEngineValue (const lirovan::Engine& e)
    {
        const auto finite = [] (const auto& values) {
            return std::all_of (std::begin (values), std::end (values), [] (auto x) { return std::isfinite ((float) x); });
        };
        if (! finite (e.bandLevel)) return "bandLevel";
        if (! finite (e.currentGain)) return "currentGain";
        if (! finite (e.targetGain)) return "targetGain";
        if (! finite (e.binGain)) return "binGain";
        if (! std::isfinite (e.learnedFrames)) return "learnedFrames";
        if (! std::isfinite (e.amount) || ! std::isfinite (e.amountTarget)) return "amount";
        if (! std::isfinite (e.highPass) || ! std::isfinite (e.highPassTarget)) return "highPass";
        if (! std::isfinite (e.trackedLevel)) return "trackedLevel";
        for (const auto& v : e.publishedVoice) if (! std::isfinite (v.load())) return "publishedVoice";
        for (const auto& v : e.publishedGain) if (! std::isfinite (v.load())) return "publishedGain";
        for (const auto& v : e.publishedDeviation) if (! std::isfinite (v.load())) return "publishedDeviation";
        if (! std::isfinite (e.publishedWeight.load())) return "publishedWeight";
        return {};
    }
}
