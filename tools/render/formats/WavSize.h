#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lirovan::render
{
    // JUCE 7.0.5's WAV writer switches to RF64 only once the sample data
    // itself reaches 4 GiB. Just below that, the header's RIFF size (the data
    // plus about a hundred bytes of header) no longer fits 32 bits and wraps,
    // and the file cannot be read. The header it writes has room for an RF64
    // size chunk in a placeholder chunk, so a finished file can be turned into
    // RF64 in place.

    // Whether a finished WAV file of this many bytes needs RF64: its RIFF size
    // (everything after the first eight bytes) does not fit 32 bits.
    bool wavNeedsRf64 (int64_t fileBytes) noexcept;

    // Rewrites the header of a WAV file written by JUCE 7.0.5's writer
    // (RIFF, then a JUNK placeholder of at least 28 bytes, ..., data) as
    // RF64. Returns false, changing nothing, when the header is not of that shape.
    bool promoteWavToRf64 (const juce::File& file, int64_t frames, int bytesPerFrame);

    // AIFF sizes are 32 bits and no variant lifts that; data this long does
    // not fit one (bytes of sample data; a margin covers the header).
    bool aiffCanHold (int64_t dataBytes) noexcept;
}
