#pragma once

#include "Engine.h"

#include <juce_core/juce_core.h>

#include <array>

namespace lirovan::render
{
    // What the engine had published when the render ended.
    struct VoiceReport
    {
        lirovan::Engine::Voice voice {};                       // 46 band levels (dB), then the learned frame count
        std::array<float, lirovan::Engine::numBands> gains {};      // applied correction per band (dB)
        std::array<float, lirovan::Engine::numBands> deviations {}; // learned voice minus its smooth line (dB)
        float weight = 0.0f;                                   // correction weight, 0 to 1
        float level = 0.0f;                                    // last frame level (dB)
    };

    VoiceReport readVoiceReport (const lirovan::Engine& engine);

    // As JSON: {"voice": [47], "learnedFrames": n, "gains": [46],
    // "deviations": [46], "weight": w, "level": l}, every float with nine
    // significant digits so it reads back to the same float.
    juce::String toJson (const VoiceReport& report);
}
