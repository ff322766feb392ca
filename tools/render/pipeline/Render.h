#pragma once

#include "LoudnessFigures.h"
#include "TruePeakLimiter.h"
#include "Options.h"

#include "Engine.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lirovan::render
{
    struct RenderSummary
    {
        int64_t inputSamples = 0;
        int64_t outputSamples = 0;
        int channels = 0;
        double sampleRate = 0.0;
        SampleFormat format = SampleFormat::same;
        int latency = 0;
        double learnedSeconds = -1.0;   // voiced audio learned from ahead; < 0: none
        bool loudnessDelivered = false; // --loudness: the figures below are set
        LoudnessFigures loudnessBefore, loudnessAfter;
        LoudnessGain loudnessGain;
        // --limiter: what it did.
        std::optional<TruePeakLimiter::Figures> limiter;
        int64_t clippedSamples = 0;        // integer output only
        double peak = 0.0;                 // largest |sample| written, full scale 1
        std::vector<std::string> warnings; // one line each

        // For --report (measured only when one is asked for).
        std::optional<LoudnessFigures> inputLoudness, outputLoudness;
        // The voice learned ahead; else, when a report is asked for, the one
        // the plug-in holds at the end (learned while rendering).
        std::optional<lirovan::Engine::Voice> learnedVoice;
        bool learnedWhileRendering = false;
        std::optional<std::array<float, lirovan::Engine::numBands>> correction;
    };

    // Does the whole job that the options describe; throws ToolError.
    RenderSummary render (const Options& options);

    // --analyze-only: learns from the input (and --learn-from files) and
    // measures the input's loudness; writes --voice-json, no audio. Throws
    // ToolError.
    RenderSummary analyze (const Options& options);
}
