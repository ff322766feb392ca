#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine.h"

#include <optional>

// The saved state's own pieces: the learned voice as Base64 text, and the
// checks that keep a damaged project from hanging, crashing or poisoning an
// instance when it is restored.
namespace lirovan::savedState
{

// 47 floats as 188 little-endian bytes in Base64 (252 characters).
juce::String voiceToBase64 (const Engine::Voice& voice);

// The voice back, only from text that decodes to exactly 188 bytes.
std::optional<Engine::Voice> voiceFromBase64 (const juce::String& text);

// The voice on a saved state's root: "voice", its Base64 text, and
// "voiceRate", the rate its count is in frames of followed by that count
// ("48000 210.9375"). Builds that know no "voiceRate" keep it as it is and
// would save it next to a voice they learned at their own rate: the count
// ties the rate to the voice it was written with. Nothing is stored for a
// voice not yet begun (count up to 0.5); a rate of 0 (not known) stores the
// voice alone.
void storeVoice (juce::ValueTree& state, const Engine::Voice& voice, double countedAtRate);

// Takes the voice's attributes off a restored state (the parameter tree
// never holds them). `present` says whether the state had a voice at all;
// `voice` is there when its text decodes. `countedAtRate` is 0 (counted at
// the rate it is opened at) unless a "voiceRate" for this very count and a
// rate the engine is made for came with it.
struct RestoredVoice
{
    bool present = false;
    std::optional<Engine::Voice> voice;
    double countedAtRate = 0.0;
};
RestoredVoice takeVoice (juce::ValueTree& state);

// "voiceRate"'s text for a voice of `count` frames at `countedAtRate` (empty
// for a rate the engine is not made for), and the rate such a text gives
// for a voice of `count` frames (0 unless it was written for that count).
juce::String voiceRateText (double countedAtRate, float count);
double rateFromText (const juce::String& text, float count);

// Whether JUCE 7.0.5's XML reader may be given these bytes. It recurses
// once per nesting level (a deep document overflows the stack), never
// returns from a processing instruction followed by text inside an element,
// and reads past the end of a malformed UTF-8 sequence. A saved state is
// plain ASCII, two levels deep, without comments or sections, with one
// "<?", the declaration at its start: anything else is refused unread.
bool safeToParse (const void* data, int sizeInBytes);

// Removes attributes named "base64:…" everywhere below `element`: the
// JUCE 7.0.5 reads them as binary data of whatever size they claim
// (allocating, or throwing, accordingly); a saved state never holds one.
void dropBinaryAttributes (juce::XmlElement& element);

// The restored tree as the parameters will hold it, one "PARAM" per
// parameter in the order of their IDs, each with the value the parameter
// takes: out of range is clamped; a "PARAM" without a value gives the
// default, and so does a value that is not a number (NaN); a parameter
// without a "PARAM" keeps its current value. Other children and the root's
// attributes stay as they are. So what is saved next reloads the same.
juce::ValueTree legalState (const juce::ValueTree& restored, juce::AudioProcessor& processor);

} // namespace lirovan::savedState
