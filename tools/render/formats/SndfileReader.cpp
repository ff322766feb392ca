/*
 * Opens a file with libsndfile and keeps the handle only for A-law, mu-law and 64-bit float data.
 * A failed open or any other kind leaves handle null. Each read must start exactly where the last
 * one ended. It reads interleaved frames into a scratch vector, zero-fills whatever lies past the
 * length, and then spreads each frame across the destination channels.
 */
#include "SndfileReader.h"

#include <sndfile.h>

namespace lirovan::render
{
    namespace
    {
        SNDFILE* fileOf (void* h) { return static_cast<SNDFILE*> (h); }
    }

    SndfileReader::SndfileReader (const juce::File& file)
        : AudioFormatReader (nullptr, "WAV file")
    {
        SF_INFO info {};
        auto* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (f == nullptr)
            return;

        // The subtype mask keeps only the sample encoding, not the container.
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        if (subtype != SF_FORMAT_ALAW && subtype != SF_FORMAT_ULAW && subtype != SF_FORMAT_DOUBLE)
        {
            sf_close (f);
            return;
        }

        // The handle is stored only after the subtype check, so the destructor closes only a file
        // that was kept.
        handle = f;
        sampleRate = info.samplerate;
        numChannels = (unsigned int) info.channels;
        lengthInSamples = info.frames;
        usesFloatingPointData = subtype == SF_FORMAT_DOUBLE;
        bitsPerSample = usesFloatingPointData ? 64 : 16;
    }

    SndfileReader::~SndfileReader()
    {
        if (handle != nullptr)
            sf_close (fileOf (handle));
    }

    bool SndfileReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
    {
        // position only ever advances, so any seek back or jump ahead is refused.
        if (handle == nullptr || startSampleInFile != position)
            return false;

        const auto channels = (size_t) numChannels;
        interleaved.resize ((size_t) numSamples * channels);
        // Clamped to what remains. For example, with a length of 1000, a position of 900 and a
        // request for 256, wanted is 100 and the other 156 frames become zeros.
        const auto wanted = (sf_count_t) std::max<juce::int64> (0, std::min<juce::int64> (numSamples, lengthInSamples - position));
        // libsndfile reads integers at full 32-bit scale: left-justified.
        const auto got = usesFloatingPointData
            ? sf_readf_float (fileOf (handle), reinterpret_cast<float*> (interleaved.data()), wanted)
            : sf_readf_int (fileOf (handle), interleaved.data(), wanted);
        // On a short read the whole call fails and position does not move.
        if (got != wanted)
            return false;
        position += got;
        // For the float path, all-zero bits are 0.0f, so one fill serves both kinds.
        std::fill (interleaved.begin() + (std::ptrdiff_t) ((size_t) got * channels), interleaved.end(), 0);

        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr)
            {
                // A destination channel beyond the file's last one repeats that last channel, so a
                // mono file fills both sides of a stereo buffer.
                const auto from = (size_t) std::min (c, (int) numChannels - 1);
                for (int i = 0; i < numSamples; ++i)
                    destSamples[c][startOffsetInDestBuffer + i] = interleaved[(size_t) i * channels + from];
            }
        return true;
    }
}
