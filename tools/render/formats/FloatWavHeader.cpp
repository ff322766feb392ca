/*
 * Adds a fact chunk, holding the frame count, to a finished IEEE-float WAV whose writer left a
 * JUNK placeholder before the fmt chunk. The bytes from offset 12 up to the data chunk are rebuilt
 * at the same total length, so the audio never moves. Any layout it does not recognise returns
 * false before anything is written.
 */
#include "FloatWavHeader.h"

#include <cstring>

namespace lirovan::render
{
    bool completeFloatWavHeader (const juce::File& file, int64_t frames)
    {
        // The extension size (2 bytes) and the fact chunk (12) come out of
        // the placeholder, which keeps the 28 bytes of an RF64 size chunk.
        constexpr uint32_t grown = 2 + 12, rf64SizeChunk = 28;
        // The fact chunk holds the count in 32 bits.
        if (frames < 0 || frames > (int64_t) 0xffffffff)
            return false;

        juce::MemoryBlock header;
        {
            juce::FileInputStream in (file);
            // Only the first 256 bytes are read, so a placeholder large enough to push the data
            // chunk's header past them is refused.
            if (in.failedToOpen() || in.readIntoMemoryBlock (header, 256) < 20)
                return false;
        }
        const auto* b = static_cast<const char*> (header.getData());
        const auto size = header.getSize();
        const auto sizeAt = [b] (size_t at) { return (uint32_t) juce::ByteOrder::littleEndianInt (b + at); };
        if (std::memcmp (b, "RIFF", 4) != 0 || std::memcmp (b + 8, "WAVE", 4) != 0 || std::memcmp (b + 12, "JUNK", 4) != 0)
            return false;

        const auto junk = sizeAt (16);
        const size_t fmt = 20 + (size_t) junk, data = fmt + 24;
        // An even JUNK size needs no pad byte, and it stays even once the 14 bytes are taken out.
        // Format tag 3 is IEEE float.
        if (junk < rf64SizeChunk + grown || (junk & 1) != 0 || data + 8 > size || std::memcmp (b + fmt, "fmt ", 4) != 0
            || sizeAt (fmt + 4) != 16 || juce::ByteOrder::littleEndianShort (b + fmt + 8) != 3 || std::memcmp (b + data, "data", 4) != 0)
            return false;

        juce::MemoryOutputStream rewritten;
        rewritten.write ("JUNK", 4);
        rewritten.writeInt ((int) (junk - grown));
        rewritten.writeRepeatedByte (0, junk - grown);
        rewritten.write ("fmt ", 4);
        rewritten.writeInt (18);
        rewritten.write (b + fmt + 8, 16);
        rewritten.writeShort (0); // no extension
        rewritten.write ("fact", 4);
        rewritten.writeInt (4);
        rewritten.writeInt ((int) (uint32_t) frames);
        // For example, with junk 42 the JUNK body becomes 28, fmt sits at 48 with 26 bytes, fact
        // at 74, and data stays at 86 (20 + 42 + 24).
        jassert (rewritten.getDataSize() == data - 12);

        juce::FileOutputStream out (file);
        // JUCE's stream opens at the end of an existing file, so it has to seek back to 12 to
        // overwrite the rebuilt bytes in place.
        if (out.failedToOpen() || ! out.setPosition (12) || ! out.write (rewritten.getData(), rewritten.getDataSize()))
            return false;
        out.flush();
        return out.getStatus().wasOk();
    }
}
