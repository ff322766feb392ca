#include "VoiceReport.h"
#include "ToolError.h"

#include "SavedState.h"
#include "CorrectionCurve.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace lirovan::render
{
    VoiceReport voiceReportFromState (const juce::MemoryBlock& pluginState, double sampleRate)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("STATE"))
            throw ToolError ("the plug-in's state is not one it saves");

        VoiceReport r;
        // A state without a voice is an instance that has learned nothing:
        // every band at the engine's floor, no frames.
        r.voice.fill (-100.0f);
        r.voice.back() = 0.0f;

        if (xml->hasAttribute ("voice"))
        {
            const auto voice = lirovan::savedState::voiceFromBase64 (xml->getStringAttribute ("voice"));
            if (! voice)
                throw ToolError ("the plug-in's state holds a voice that does not decode");
            r.voice = *voice;
        }

        lirovan::correctionFor (r.voice.data(), r.gains.data(), r.deviations.data());

        // The engine's own weight for the count at this rate.
        const auto engine = std::make_unique<lirovan::Engine>();
        engine->prepare (sampleRate, 1);
        r.weight = engine->correctionWeight (r.voice.back());

        // The amount scales the correction as the processor does: its
        // percentage, times 0.01. The engine glides towards these values;
        // at the end of a render they have settled unless the amount or the
        // voice changed in the last second or so.
        const auto* amount = xml->getChildByAttribute ("id", "amount");
        if (amount == nullptr || ! amount->hasAttribute ("value"))
            throw ToolError ("the plug-in's state holds no amount");
        const float scale = (float) amount->getDoubleAttribute ("value") * 0.01f;

        for (auto& g : r.gains)
        {
            g = g * r.weight * scale;
            if (g == 0.0f)
                g = 0.0f; // the engine's gains glide up from +0, never to -0
        }
        return r;
    }

    namespace
    {
        juce::String number (float v)
        {
            if (! std::isfinite (v))
                return "null"; // JSON has no infinities
            char text[32];
            std::snprintf (text, sizeof (text), "%.9g", (double) v);
            return text;
        }

        template <size_t N>
        juce::String list (const std::array<float, N>& values)
        {
            juce::StringArray items;
            for (auto v : values)
                items.add (number (v));
            return "[" + items.joinIntoString (", ") + "]";
        }
    }

    juce::String toJson (const VoiceReport& r)
    {
        return "{\n"
               "  \"voice\": "
            + list (r.voice) + ",\n"
                               "  \"learnedFrames\": "
            + number (r.voice.back()) + ",\n"
                                        "  \"gains\": "
            + list (r.gains) + ",\n"
                               "  \"deviations\": "
            + list (r.deviations) + ",\n"
                                    "  \"weight\": "
            + number (r.weight) + "\n"
                                  "}\n";
    }
}
