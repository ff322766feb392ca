/*
 * Decides from byte counts whether a WAV needs RF64 or an AIFF can hold its data, and rewrites a
 * finished WAV header as RF64 in place. promoteWavToRf64 checks the header and finds the data
 * chunk before it opens the file to write, then overwrites only the leading bytes and the data
 * chunk's size field.
 */
#include "WavSize.h"

#include <cstring>

namespace lirovan::render
{
    bool wavNeedsRf64 (int64_t fileBytes) noexcept
    {
        // Example: 4,294,967,304 bytes give a RIFF size of 2^32, one past 0xffffffff, so RF64 is
        // needed; one byte fewer still fits.
        return fileBytes - 8 > (int64_t) 0xffffffff;
    }

    bool aiffCanHold (int64_t dataBytes) noexcept
    {
        return dataBytes <= (int64_t) 0xffffffff - 4096;
    }

    bool promoteWavToRf64 (const juce::File& file, int64_t frames, int bytesPerFrame)
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return false;

        const int64_t fileBytes = in.getTotalLength();
        char header[20];
        if (in.read (header, 20) != 20 || std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0
            || std::memcmp (header + 12, "JUNK", 4) != 0)
            return false;

        const auto junkSize = (uint32_t) juce::ByteOrder::littleEndianInt (header + 16);
        // The ds64 payload takes 28 bytes, and any room beyond that must hold at least an 8-byte
        // JUNK chunk header, so sizes 29 to 35 cannot be rewritten.
        if (junkSize < 28 || (junkSize > 28 && junkSize < 36))
            return false;

        // Find the data chunk after the placeholder.
        int64_t position = 20 + junkSize;
        int64_t dataSizeAt = -1;
        // Each chunk is 8 header bytes plus its size, plus a pad byte when the size is odd; at
        // most 100 chunks are walked.
        for (int chunk = 0; chunk < 100 && position + 8 <= fileBytes; ++chunk)
        {
            char id[8];
            if (! in.setPosition (position) || in.read (id, 8) != 8)
                return false;
            if (std::memcmp (id, "data", 4) == 0)
            {
                dataSizeAt = position + 4;
                break;
            }
            const auto size = (uint32_t) juce::ByteOrder::littleEndianInt (id + 4);
            position += 8 + (int64_t) size + (size & 1);
        }
        if (dataSizeAt < 0)
            return false;

        const int64_t dataBytes = frames * bytesPerFrame;
        if (dataSizeAt + 4 + dataBytes > fileBytes)
            return false;

        // The new header fills exactly the 20 + junkSize bytes of the old RIFF, WAVE and JUNK: 48
        // bytes, plus a JUNK chunk of junkSize - 36 zeros for any larger placeholder. The data
        // chunk therefore stays where it was.
        juce::MemoryOutputStream ds64;
        ds64.write ("RF64", 4);
        ds64.writeInt (-1);
        ds64.write ("WAVE", 4);
        ds64.write ("ds64", 4);
        ds64.writeInt (28);
        ds64.writeInt64 (fileBytes - 8); // RIFF size
        ds64.writeInt64 (dataBytes);     // data size
        ds64.writeInt64 (frames);        // sample count
        ds64.writeInt (0);               // no table
        if (junkSize > 28)
        {
            ds64.write ("JUNK", 4);
            ds64.writeInt ((int) (junkSize - 36));
            ds64.writeRepeatedByte (0, junkSize - 36);
        }

        // All checks come before this point, so each earlier false leaves the file unchanged; a
        // JUCE FileOutputStream on an existing file starts at its end, hence the setPosition (0).
        juce::FileOutputStream out (file);
        if (out.failedToOpen() || ! out.setPosition (0) || ! out.write (ds64.getData(), ds64.getDataSize()))
            return false;
        if (! out.setPosition (dataSizeAt) || ! out.writeInt (-1))
            return false;
        out.flush();
        return out.getStatus().wasOk();
    }
}
