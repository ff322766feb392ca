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
