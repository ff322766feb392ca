/*
 * Tells an audio file's kind from its leading bytes and reads just enough of its header to know
 * how long it should be. probeAudioFile opens the file, skips an ID3v2 tag, identifies the
 * content, and then takes either the MP3 frame size and tagged byte count or the WAV or AIFF chunk
 * layout. checkLength sets the header's promised frames against the bytes the file holds and
 * returns whole, cut short or read to the end.
 */
#include "AudioContent.h"
#include "ToolError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lirovan::render
{
    namespace
    {
        bool tagIs (const void* p, const char* tag) { return std::memcmp (p, tag, 4) == 0; }

        bool looksLikeMpegAudioFrame (const uint8_t* b)
        {
            // Frame sync, a layer (00 is reserved; ADTS uses it), a bit rate
            // index other than "bad" and a sample rate index other than "reserved".
            return b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && ((b[1] >> 1) & 3) != 0
                && (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3;
        }

        // The length of an ID3v2 tag at the start of `head`, or 0.
        int64_t id3Length (const juce::MemoryBlock& head)
        {
            const auto* b = static_cast<const uint8_t*> (head.getData());
            if (head.getSize() < 10 || std::memcmp (b, "ID3", 3) != 0)
                return 0;
            // ID3v2 sizes keep seven bits in each of four bytes: 00 00 02 01 gives 2 × 128 + 1 =
            // 257, so with the 10-byte header the audio starts at 267, or at 277 when flag 0x10
            // announces a footer.
            const int64_t size = ((int64_t) (b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f);
            return 10 + size + ((b[5] & 0x10) != 0 ? 10 : 0);
        }
    }

    const char* contentName (AudioContent c)
    {
        switch (c)
        {
            case AudioContent::wav:
                return "WAV";
            case AudioContent::aiff:
                return "AIFF";
            case AudioContent::flac:
                return "FLAC";
            case AudioContent::oggVorbis:
                return "Ogg";
            case AudioContent::mp3:
                return "MP3";
            case AudioContent::unknown:
                break;
        }
        return "unknown";
    }

    AudioContent identifyContent (const juce::MemoryBlock& head)
    {
        const auto* b = static_cast<const uint8_t*> (head.getData());
        const auto size = head.getSize();

        if (size >= 12 && (tagIs (b, "RIFF") || tagIs (b, "RF64")) && tagIs (b + 8, "WAVE"))
            return AudioContent::wav;
        if (size >= 12 && tagIs (b, "FORM") && (tagIs (b + 8, "AIFF") || tagIs (b + 8, "AIFC")))
            return AudioContent::aiff;
        if (size >= 4 && tagIs (b, "fLaC"))
            return AudioContent::flac;
        if (size >= 4 && tagIs (b, "OggS"))
            return AudioContent::oggVorbis;
        if (size >= 4 && looksLikeMpegAudioFrame (b))
            return AudioContent::mp3;
        return AudioContent::unknown;
    }

    int mp3SamplesPerFrame (const juce::MemoryBlock& head)
    {
        const auto* b = static_cast<const uint8_t*> (head.getData());
        if (head.getSize() < 4 || ! looksLikeMpegAudioFrame (b))
            return 0;
        // The layer field counts down (11 is layer I, 01 layer III), so 4 minus it gives 1 to 3;
        // looksLikeMpegAudioFrame has already refused 00.
        const int layer = 4 - ((b[1] >> 1) & 3); // 1, 2 or 3
        const bool mpeg1 = ((b[1] >> 3) & 3) == 3;
        return layer == 1 ? 384 : layer == 2 || mpeg1 ? 1152
                                                      : 576;
    }

    int64_t mp3TaggedStreamBytes (const juce::MemoryBlock& head)
    {
        const auto* b = static_cast<const uint8_t*> (head.getData());
        if (head.getSize() < 4 || ! looksLikeMpegAudioFrame (b) || ((b[1] >> 1) & 3) != 1)
            return 0; // the tag is written into a layer III frame

        // The tag follows the frame's side information, whose size depends
        // on the MPEG version and on mono or not (and two bytes of CRC).
        const bool mpeg1 = ((b[1] >> 3) & 3) == 3, mono = ((b[3] >> 6) & 3) == 3;
        const size_t sideInformation = mpeg1 ? (mono ? 17u : 32u) : (mono ? 9u : 17u);
        // Example: an MPEG-1 stereo frame with its protection bit set (no CRC) puts the tag at 4 +
        // 32 = 36; with a CRC it is at 38.
        const size_t at = 4 + sideInformation + ((b[1] & 1) == 0 ? 2u : 0u);
        if (head.getSize() < at + 16 || (! tagIs (b + at, "Xing") && ! tagIs (b + at, "Info")))
            return 0;

        const auto bigEndian = [b] (size_t i) {
            return (int64_t) ((uint32_t) b[i] << 24 | (uint32_t) b[i + 1] << 16 | (uint32_t) b[i + 2] << 8 | (uint32_t) b[i + 3]);
        };
        // After the four-byte tag name comes a big-endian flags word: bit 1 says a byte count is
        // present, and bit 0 says a frame count comes before it, which moves the byte count from
        // offset 8 to 12.
        const auto flags = bigEndian (at + 4);
        if ((flags & 2) == 0)
            return 0;
        return bigEndian ((flags & 1) != 0 ? at + 12 : at + 8);
    }

    SampleDataLayout findSampleData (juce::InputStream& in, AudioContent content)
    {
        SampleDataLayout layout;
        // AIFF stores its numbers big-endian and WAV little-endian, and that picks both the chunk
        // names and the reads below.
        const bool bigEndian = content == AudioContent::aiff;
        const auto fileSize = in.getTotalLength();

        char header[12];
        if (! in.setPosition (0) || in.read (header, 12) != 12)
            return layout;
        layout.rf64 = tagIs (header, "RF64");

        // A header has a handful of chunks; a limit keeps a damaged one from
        // walking for long.
        for (int chunk = 0; chunk < 1000; ++chunk)
        {
            const auto position = in.getPosition();
            char id[4];
            if (in.read (id, 4) != 4)
                break;
            // Read as unsigned so that 0xFFFFFFFF stays a large count rather than -1, which is the
            // value checkLength looks for.
            const auto size = (uint32_t) (bigEndian ? in.readIntBigEndian() : in.readInt());
            if (in.isExhausted() && in.getPosition() < position + 8)
                break;

            if (! bigEndian && tagIs (id, "fmt "))
            {
                // In fmt, block align sits 12 bytes past the size field, after format tag,
                // channels, sample rate and byte rate; reading only part of a chunk is harmless,
                // as the next chunk is found from the saved position.
                in.skipNextBytes (12);
                layout.blockAlign = (uint16_t) in.readShort();
            }
            else if (bigEndian && tagIs (id, "COMM"))
            {
                // COMM starts with a 16-bit channel count, a 32-bit frame count skipped here, then
                // bits per sample; 2 channels of 20 bits give 2 × 3 = 6 bytes a frame.
                const int channels = (uint16_t) in.readShortBigEndian();
                in.skipNextBytes (4);
                const int bits = (uint16_t) in.readShortBigEndian();
                layout.blockAlign = channels * ((bits + 7) / 8);
            }
            else if (! bigEndian && tagIs (id, "data"))
            {
                layout.found = true;
                layout.dataStart = position + 8;
                layout.sizeField = size;
                return layout;
            }
            else if (bigEndian && tagIs (id, "SSND"))
            {
                // SSND's first field is an offset to the samples, counted after its own 8 bytes of
                // offset and block size, hence position + 16 + offset.
                const auto offset = (uint32_t) in.readIntBigEndian();
                layout.found = true;
                layout.dataStart = position + 16 + offset;
                layout.sizeField = size;
                return layout;
            }

            // Chunks are padded to even sizes: a 13-byte chunk at 36 leads to 36 + 8 + 13 + 1 =
            // 58. A chunk reaching the end of the file ends the walk with nothing found.
            const auto next = position + 8 + (int64_t) size + (size & 1);
            if (next >= fileSize || ! in.setPosition (next))
                break;
        }
        return layout;
    }

    AudioFileProbe probeAudioFile (const juce::File& file)
    {
        // Opened once by hand for the system's reason when it fails: the
        // stream of JUCE 7.0.5 only says that it failed.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
        if (fd < 0)
            throw ToolError ("cannot open " + quoted (file) + ": " + std::strerror (errno));
        ::close (fd);

        juce::FileInputStream in (file);
        if (in.failedToOpen())
            throw ToolError ("cannot open " + quoted (file) + ": " + in.getStatus().getErrorMessage().toStdString());

        AudioFileProbe probe;
        probe.fileSize = in.getTotalLength();

        juce::MemoryBlock head;
        // Sixty-four bytes cover every signature tested and the Xing or Info fields, which end at
        // most 4 + 32 + 2 + 16 = 54 bytes in.
        in.readIntoMemoryBlock (head, 64);
        // The head is read again from the tag's end; if that seek fails, the head keeps the "ID3"
        // bytes, and they identify as unknown.
        if (const auto skip = id3Length (head); skip > 0 && in.setPosition (skip))
        {
            head.reset();
            in.readIntoMemoryBlock (head, 64);
            probe.mp3StreamStart = skip;
        }

        probe.content = identifyContent (head);
        if (probe.content == AudioContent::mp3)
        {
            probe.mp3StreamBytes = mp3TaggedStreamBytes (head);
            probe.mp3SamplesPerFrame = mp3SamplesPerFrame (head);
        }
        if (probe.content == AudioContent::wav || probe.content == AudioContent::aiff)
            probe.layout = findSampleData (in, probe.content);
        return probe;
    }

    LengthCheck checkLength (const AudioFileProbe& probe, int64_t headerFrames, int bytesPerFrame)
    {
        LengthCheck check;
        check.frames = headerFrames;
        const auto& layout = probe.layout;
        // Example: a 16-bit stereo reader passes 4; passing 0 falls back to the block align the
        // header gave.
        const int frameSize = bytesPerFrame > 0 ? bytesPerFrame : layout.blockAlign;
        if (! layout.found || frameSize <= 0 || layout.dataStart > probe.fileSize)
            return check;

        // Example: a 1,000,044-byte file whose data starts at 44, read in 4-byte frames, holds
        // 250,000 frames, so a header promising 300,000 is cut short.
        const int64_t availableFrames = (probe.fileSize - layout.dataStart) / frameSize;

        // Only a plain WAV's size field of all ones means "to the end"; in RF64 the real size
        // lives in the ds64 chunk.
        if (probe.content == AudioContent::wav && ! layout.rf64 && layout.sizeField == 0xffffffffu)
        {
            check.verdict = LengthCheck::Verdict::readToEnd;
            check.frames = availableFrames;
        }
        else if (headerFrames > availableFrames)
        {
            check.verdict = LengthCheck::Verdict::cutShort;
            check.frames = availableFrames;
        }
        return check;
    }
}
