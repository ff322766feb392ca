#pragma once

#include "Engine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace lirovan::voices
{
// A learned voice kept as a file of its own: what the engine needs to
// start from it, and what a person needs to tell it apart.
struct VoiceProfile
{
    juce::String name;
    std::array<float, lirovan::Engine::numBands> bandsDb {};
    // The voiced frames it was learned from, counted in the engine's hops
    // at `rate`; with the rate, the seconds of voiced audio.
    double voicedFrames = 0.0;
    // The sample rate the frames were counted at; 0: not known (a voice
    // JSON that does not say, whose frames count at the rate it is used at).
    double rate = 0.0;
    // When it was made; none for a voice JSON, which does not say.
    std::optional<juce::Time> made;

    double voicedSeconds() const noexcept { return rate > 0.0 ? voicedFrames * lirovan::Engine::hopSize / rate : 0.0; }
    void setVoicedSeconds (double seconds) noexcept { voicedFrames = seconds * rate / lirovan::Engine::hopSize; }

    // The engine's form: the band levels, then the frame count.
    lirovan::Engine::Voice engineVoice() const noexcept;
    static VoiceProfile fromEngineVoice (const juce::String& name, const lirovan::Engine::Voice& voice, double rate,
                                         juce::Time made);
};

// The profile as a file holds it (see docs/voice-profile.md). Needs a
// rate: a profile says what its frames were counted at.
juce::String toJson (const VoiceProfile& profile);

// A profile read from its text, or what is wrong with it.
struct ProfileReading
{
    std::optional<VoiceProfile> profile;
    juce::String problem; // empty when read
};

// Reads a profile, and the voice JSON the render tool writes (its
// "voice" list and "rate"). `fallbackName` names a file that carries
// no name of its own.
ProfileReading readProfile (const juce::String& text, const juce::String& fallbackName);

// The profile format's version this build writes and reads.
constexpr int profileVersion = 1;
constexpr const char* profileFormat = "lirovan-voice-profile";
}
