#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace lirovan::render
{
    // Reads a FLAC file from start to end and fails on any damage. JUCE 7.0.5's
    // FLAC reader ignores the decoder's error reports: a frame that fails its
    // checksum, or data the decoder has to skip to find the next frame, simply
    // goes missing, so everything after it arrives early; and a file cut short
    // reads as silence up to the length its header promises. Here each of
    // those stops the read with a description of what is wrong and where.
    //
    // Samples come left-justified in 32-bit integers, as from JUCE 7.0.5's
    // own reader, so what reads well reads bit for bit the same. Reading is
    // sequential only (the render reads each file once, from its start).
    class StrictFlacReader : public juce::AudioFormatReader
    {
    public:
        explicit StrictFlacReader (const juce::File& file);
        ~StrictFlacReader() override;

        // False when the file has no readable FLAC header; see problem().
        bool opened() const noexcept { return isOpen; }

        // What went wrong, as part of a sentence ("a frame fails its checksum
        // at 12.345 s"); empty while nothing has.
        const std::string& problem() const noexcept { return failure; }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override;

        // Decoder callbacks; public only for the C glue in the .cpp file.
        void receiveInfo (unsigned rate, unsigned channels, unsigned bits, juce::uint64 total, unsigned maxBlock);
        bool receiveFrame (juce::uint64 firstSample, unsigned blockSize, const int* const* channels);
        void receiveError (int status);

    private:
        bool decodeNextFrame();
        void fail (const std::string& what);
        std::string at (juce::int64 sample) const;

        void* decoder = nullptr;
        bool isOpen = false;
        bool counting = false;
        std::string failure;

        std::vector<std::vector<int>> reservoir; // one decoded frame, per channel
        juce::int64 reservoirStart = 0;
        int reservoirFill = 0;
        juce::int64 decodedEnd = 0; // samples decoded so far
    };
}
