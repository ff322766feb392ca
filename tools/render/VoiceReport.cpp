/*
 * Copies the engine's published atomic values into a VoiceReport and writes them as indented JSON,
 * with non-finite numbers written as null.
 */
#include "VoiceReport.h"

#include <cmath>
#include <cstdio>

namespace lirovan::render
{
    VoiceReport readVoiceReport (const lirovan::Engine& engine)
    {
        VoiceReport r;
        for (size_t i = 0; i < r.voice.size(); ++i)
            r.voice[i] = engine.publishedVoice[i].load();
        // The deviations are read with the gains' indices, so that array must hold at least as
        // many entries as the gains.
        for (size_t i = 0; i < r.gains.size(); ++i)
        {
            r.gains[i] = engine.publishedGain[i].load();
            r.deviations[i] = engine.publishedDeviation[i].load();
        }
        r.weight = engine.publishedWeight.load();
        r.level = engine.publishedLevel.load();
        return r;
    }

    namespace
    {
        juce::String number (float v)
        {
            if (! std::isfinite (v))
                return "null"; // JSON has no infinities
            char text[32];
            // Nine significant digits are enough to read the same float back, for example 0.1f
            // prints as 0.100000001.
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
        // learnedFrames repeats the last entry of the voice array under its own key.
        return "{\n"
               "  \"voice\": " + list (r.voice) + ",\n"
               "  \"learnedFrames\": " + number (r.voice.back()) + ",\n"
               "  \"gains\": " + list (r.gains) + ",\n"
               "  \"deviations\": " + list (r.deviations) + ",\n"
               "  \"weight\": " + number (r.weight) + ",\n"
               "  \"level\": " + number (r.level) + "\n"
               "}\n";
    }
}
