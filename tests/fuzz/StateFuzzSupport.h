#pragma once

// What the state fuzz target, its seed writer and its replay share.

#include "PluginProcessor.h"
#include "ProcessorChecks.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace statefuzz
{
    using VoiceArray = lirovan::Engine::Voice;

    // The parameter table, the state and engine checks and the XML reader's
    // traps are those of every test (tests/support).
    using testsupport::firstNonFiniteEngineValue;
    using testsupport::firstParameterOutOfRange;
    using testsupport::parserTrap;
    using testsupport::publishedVoiceOf;
    using testsupport::setPlain;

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

    // Whether the document's "voice" decodes to the 188 bytes of a voice.
    inline bool decodesToAVoice (const juce::XmlElement& xml)
    {
        if (! xml.hasAttribute ("voice"))
            return false;
        juce::MemoryOutputStream decoded;
        return juce::Base64::convertFromBase64 (decoded, xml.getStringAttribute ("voice"))
               && decoded.getDataSize() == sizeof (float) * lirovan::Engine::voiceSize;
    }
}
