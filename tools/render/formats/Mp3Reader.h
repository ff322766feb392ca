#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace lirovan::render
{
    // Reads an MP3 file with libmpg123, gapless: the encoder's delay and
    // padding that a LAME or Info tag states are trimmed, so the samples line
    // up with what was encoded and the length is that of the source. Its
    // frames are counted before anything is decoded, so the length is exact
    // whether or not the file has a length tag.
    //
    // A file whose length tag promises more frames than it holds was cut
    // short; frames that lose their sync (a damaged frame header) stop the
    // read. Both are problems. A file without a length tag that ends inside
    // a frame may have been cut short, which MP3 cannot tell: that is read to
    // its end and noted.
    //
    // Samples come as floats. Reading is sequential (the render reads each
    // file once, from its start).
    class Mp3Reader : public juce::AudioFormatReader
    {
    public:
        // `lengthTagged`: the stream begins with a Xing or Info frame that
        // counts its frames.
        Mp3Reader (const juce::File& file, bool lengthTagged);
        ~Mp3Reader() override;

        // False when the file cannot be read as MP3, or was cut short; see problem().
        bool opened() const noexcept { return isOpen; }

        // What went wrong, as the end of a sentence that begins with the
        // file's name ("is damaged: ..."); empty while nothing has.
        const std::string& problem() const noexcept { return failure; }

        // Set once the read has reached the end of a file without a length
        // tag that ends inside a frame.
        bool endsInsideAFrame() const noexcept { return partialLastFrame; }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override;

    private:
        bool decodeMore();
        void checkTheEnd();
        void fail (const std::string& what);
        std::string at (juce::int64 sample) const;

        juce::File file;
        void* handle = nullptr;
        bool isOpen = false;
        bool tagged = false;
        bool partialLastFrame = false;
        bool appendedData = false; // after the last frame, data that is none
        std::string failure;

        std::vector<float> reservoir; // decoded samples, interleaved
        juce::int64 reservoirStart = 0;
        int reservoirFill = 0; // in sample frames
        juce::int64 decodedEnd = 0;
        bool finished = false;
    };
}
