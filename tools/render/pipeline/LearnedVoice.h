#pragma once

#include "Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <vector>

namespace lirovan::render
{
    // A voice learned ahead of the render from whole recordings (see
    // lirovan::VoiceAnalysis), or read from a profile.
    struct LearnedVoice
    {
        lirovan::Engine::Voice voice {};
        int64_t voicedFrames = 0;
        double voicedSeconds = 0.0;
    };

    // Learns from each file in turn, every voiced frame alike, as the
    // plug-in's engine would hear it: after the input gain in dB (the one
    // in force at the start of the render). Throws ToolError.
    // `observe`, when given, sees every chunk of every file as read (before
    // the gain).
    using ReadObserver = std::function<void (const juce::File&, const juce::AudioBuffer<float>&, int count)>;
    LearnedVoice learnFromFiles (const std::vector<juce::File>& files, float inputGainDb,
                                 const ReadObserver& observe = {});

    // The input gain in dB that the plug-in starts with: the state's (when
    // given) and then the --set value, clamped to the parameter's range.
    float initialInputGainDb (const std::optional<juce::MemoryBlock>& state,
                              const std::optional<double>& setValue);

    // The plug-in's saved state `base` (--state-in, or the hosted plug-in's
    // own state as it loaded) with its voice replaced. Restored before the
    // preparation, it puts the voice in force from the first sample.
    juce::MemoryBlock stateWithVoice (const juce::MemoryBlock& base, const lirovan::Engine::Voice& voice);

    // The voice of a JSON file as --voice-json writes it ({"voice": [47
    // numbers], ...}: 46 band levels in dB, then the frame count). Throws
    // ToolError naming what is wrong.
    lirovan::Engine::Voice readVoiceJson (const juce::File& file);
}
