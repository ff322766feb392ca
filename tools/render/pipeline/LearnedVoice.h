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
        // The rate the count is in frames of (0: not known, the rate it is
        // rendered at): the recordings' rate, or for recordings at several
        // rates the one at which their voiced seconds make that many frames.
        double countedAtRate = 0.0;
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
    juce::MemoryBlock stateWithVoice (const juce::MemoryBlock& base, const LearnedVoice& voice);

    // The voice of a voice profile file, or of a JSON file as --voice-json
    // writes it ({"voice": [47 numbers], "rate": r, ...}: 46 band levels in
    // dB, then the frame count, in frames of the rate r when it is given).
    // Throws ToolError naming what is wrong.
    LearnedVoice readVoiceProfile (const juce::File& file);

    // The voice saved in the voice library under `name`, given where no
    // `file` of that name is; throws ToolError.
    LearnedVoice voiceFromLibrary (const juce::String& name, const juce::File& file);
}
