#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lirovan::render
{
    // JUCE 7.0.5 writes float WAV with a 16-byte fmt chunk and no fact
    // chunk, which readers of the format's later revision warn about: a
    // format other than PCM has the 18-byte fmt (its extension size, 0) and a
    // fact chunk with the frame count. Its header has room for both in the
    // placeholder chunk it writes first (kept for an RF64 size chunk).
    //
    // Rewrites such a header in place (RIFF, JUNK, fmt of 16 bytes for float,
    // data) as RIFF, a smaller JUNK that still holds an RF64 size chunk,
    // fmt of 18 bytes, fact, data; the samples do not move. Returns false,
    // changing nothing, when the header is not of that shape.
    bool completeFloatWavHeader (const juce::File& file, int64_t frames);
}
