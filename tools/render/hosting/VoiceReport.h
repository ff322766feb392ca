#pragma once

#include "Engine.h"

#include <juce_core/juce_core.h>

#include <array>

namespace lirovan::render
{
    // What the plug-in had learned when the render ended, as its saved state
    // holds it, with the correction the engine derives from it.
    struct VoiceReport
    {
        lirovan::Engine::Voice voice {};                            // 46 band levels (dB), then the learned frame count
        std::array<float, lirovan::Engine::numBands> gains {};      // correction per band at the amount (dB)
        std::array<float, lirovan::Engine::numBands> deviations {}; // learned voice minus its smooth line (dB)
        float weight = 0.0f;                                        // correction weight, 0 to 1
    };

    // From the plug-in's own state bytes (what its getStateInformation
    // gives): the "voice" there (none: nothing learned) and, through the
    // engine's curve, its correction weight at this rate and the "amount"
    // parameter, the correction it leads to. Throws ToolError when the bytes are not the plug-in's
    // state or hold a voice that does not decode.
    VoiceReport voiceReportFromState (const juce::MemoryBlock& pluginState, double sampleRate);

    // As JSON: {"voice": [47], "learnedFrames": n, "gains": [46],
    // "deviations": [46], "weight": w}, every float with nine significant
    // digits so it reads back to the same float.
    juce::String toJson (const VoiceReport& report);
}
