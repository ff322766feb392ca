/*
 * Walks an Ogg file page by page from its start, checking each page's capture pattern, version,
 * length, CRC and its sequence number within its stream, and stops at the first problem with a
 * verdict and the page's byte offset. Two maps keyed by stream serial hold the state: the sequence
 * number the next page must carry, and whether the last page seen ended its stream. Once every
 * page has been read, any stream not marked ended makes the file cut short. Along the way it
 * records the granule position of the first stream's last page that has one.
 */
#include "OggPages.h"

#include <array>
#include <cstring>
#include <map>

namespace lirovan::render
{
    namespace
    {
        // Ogg's CRC: polynomial 0x04c11db7, not reflected, from zero, with
        // the page's own checksum field read as zero.
        const std::array<uint32_t, 256>& crcTable()
        {
            // Built once, on the first call. Each entry is the register after byte i has been
            // shifted through eight steps, most significant bit first.
            static const auto table = [] {
                std::array<uint32_t, 256> t {};
                for (uint32_t i = 0; i < 256; ++i)
                {
                    uint32_t r = i << 24;
                    for (int bit = 0; bit < 8; ++bit)
                        r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
                    t[i] = r;
                }
                return t;
            }();
            return table;
        }

        // Starts at zero and applies no final XOR, so the result can be compared directly with the
        // stored field. Passing a previous result as crc continues a checksum across chunks.
        uint32_t crcOf (const uint8_t* data, size_t size, uint32_t crc = 0)
        {
            const auto& table = crcTable();
            for (size_t i = 0; i < size; ++i)
                crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
            return crc;
        }

        // The top byte is cast before shifting so that moving it to bit 31 stays unsigned.
        uint32_t littleEndian32 (const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t) b[3] << 24); }

        // Takes the check by value so the lastGranule found so far stays in the result, and adds
        // the byte offset where the failing page began.
        OggPageCheck failed (OggPageCheck check, OggPageCheck::Verdict verdict, const std::string& problem, int64_t at)
        {
            check.verdict = verdict;
            check.problem = problem + " (byte " + std::to_string (at) + ")";
            return check;
        }
    }

    OggPageCheck checkOggPages (juce::InputStream& in)
    {
        using Verdict = OggPageCheck::Verdict;
        OggPageCheck check;
        std::map<uint32_t, uint32_t> nextSequence; // by stream serial
        std::map<uint32_t, bool> ended;
        bool haveFirstSerial = false;
        uint32_t firstSerial = 0;

        // Large enough for the largest possible page: a 27-byte header, up to 255 lacing values,
        // and up to 255 bytes per segment, 27 + 255 + 65025 = 65307 bytes.
        uint8_t page[27 + 255 + 255 * 255];
        in.setPosition (0);
        for (;;)
        {
            const auto at = in.getPosition();
            // Nothing read at a page boundary is the clean end of the file. From 1 to 26 bytes is
            // a header cut off.
            const int got = in.read (page, 27);
            if (got == 0)
                break;
            if (got < 27)
                return failed (check, Verdict::cutShort, "it ends inside a page", at);
            // Byte 4 is the stream structure version, which must be 0.
            if (std::memcmp (page, "OggS", 4) != 0 || page[4] != 0)
                return failed (check, Verdict::damaged, "it has data that is no Ogg page", at);

            // Byte 26 is the segment count, and the body length is the sum of the lacing values.
            // For example, lacing 255, 255, 10 gives a body of 520 bytes.
            const int segments = page[26];
            if (in.read (page + 27, segments) != segments)
                return failed (check, Verdict::cutShort, "it ends inside a page", at);
            int body = 0;
            for (int s = 0; s < segments; ++s)
                body += page[27 + s];
            if (in.read (page + 27 + segments, body) != body)
                return failed (check, Verdict::cutShort, "it ends inside a page", at);

            const auto stored = littleEndian32 (page + 22);
            // The stored value is taken first because zeroing overwrites it.
            std::memset (page + 22, 0, 4);
            if (crcOf (page, (size_t) (27 + segments + body)) != stored)
                return failed (check, Verdict::damaged, "a page fails its checksum", at);

            // Header-type bit 2 marks a stream's first page, and bit 4 marks its last.
            const bool begins = (page[5] & 2) != 0, ends = (page[5] & 4) != 0;
            const auto serial = littleEndian32 (page + 14), sequence = littleEndian32 (page + 18);
            // A stream begins with its first page; one that has ended may
            // begin again (two files joined end to end).
            const auto known = nextSequence.find (serial);
            // For example, a stream with pages 0, 1 and 2 (the last marked ended) may be followed
            // by a new first page with sequence 0. A page with sequence 3 and no begin mark fails,
            // as does a page with an unknown serial that does not begin its stream.
            // Short-circuiting means ended[] is never looked up for an unknown serial.
            const bool startsAnew = begins && (known == nextSequence.end() || ended[serial]);
            if (! startsAnew && (known == nextSequence.end() || sequence != known->second || ended[serial]))
                return failed (check, Verdict::damaged, "a page is missing", at);
            nextSequence[serial] = sequence + 1;
            ended[serial] = ends;

            // Only the serial of the first page read feeds lastGranule.
            if (! haveFirstSerial)
            {
                haveFirstSerial = true;
                firstSerial = serial;
            }
            // Assembled unsigned: -1 (no packet ends here) is all ones.
            uint64_t granuleBits = 0;
            // The granule position is 64-bit little-endian in bytes 6 to 13.
            for (int b = 7; b >= 0; --b)
                granuleBits = (granuleBits << 8) | page[6 + b];
            const auto granule = (int64_t) granuleBits;
            // A negative position leaves the previous value in place, so lastGranule stays at the
            // last page that finished a packet.
            if (serial == firstSerial && granule >= 0)
                check.lastGranule = granule;
        }

        // The offset reported here is the end of the file.
        for (const auto& [serial, hasEnded] : ended)
            if (! hasEnded)
                return failed (check, Verdict::cutShort, "it ends before its stream's last page", in.getPosition());
        // Reached only when every page passed, so the verdict is whole and problem is empty.
        return check;
    }
}
