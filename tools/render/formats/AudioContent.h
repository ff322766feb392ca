#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace lirovan::render
{
    // What a file holds, told from its first bytes rather than its name.
    enum class AudioContent
    {
        unknown,
        wav,
        aiff,
        flac,
        oggVorbis,
        mp3
    };

    const char* contentName (AudioContent);

    // Where the samples of a WAV or AIFF file lie, as its header states it.
    struct SampleDataLayout
    {
        bool found = false;     // a data (WAV) or SSND (AIFF) chunk was found
        int64_t dataStart = 0;  // file offset of the first sample
        uint32_t sizeField = 0; // the data chunk's size field as written
        bool rf64 = false;      // sizes live in a ds64 chunk instead
        int blockAlign = 0;     // bytes per sample frame (0: not known)
    };

    struct AudioFileProbe
    {
        AudioContent content = AudioContent::unknown;
        int64_t fileSize = 0;
        SampleDataLayout layout; // WAV and AIFF only
        // MP3 only: the stream's length in bytes as its Xing or Info tag
        // gives it (0: no such tag), and where the stream starts (after an
        // ID3v2 tag). A file holding less was cut short.
        int64_t mp3StreamBytes = 0, mp3StreamStart = 0;
        int mp3SamplesPerFrame = 0; // from the first frame's header
    };

    // Samples in each frame of the MPEG audio frame at the start of `head`
    // (384, 576 or 1152), or 0.
    int mp3SamplesPerFrame (const juce::MemoryBlock& head);

    // The byte count of the Xing or Info tag in the first MPEG audio frame
    // at the start of `head`, or 0.
    int64_t mp3TaggedStreamBytes (const juce::MemoryBlock& head);

    // Tells the content from the leading bytes of a file (an ID3 tag in front
    // is skipped, as it may precede FLAC or MP3 data).
    AudioContent identifyContent (const juce::MemoryBlock& head);

    // Walks the chunks of a WAV or AIFF header (the first few hundred kB at most).
    SampleDataLayout findSampleData (juce::InputStream& in, AudioContent content);

    // Opens the file and looks at it. Throws ToolError with the system's own
    // reason when it cannot be opened (permission denied, ...).
    AudioFileProbe probeAudioFile (const juce::File& file);

    // The outcome of comparing what a WAV or AIFF header promises with what
    // the file holds.
    struct LengthCheck
    {
        enum class Verdict
        {
            whole,
            cutShort,
            readToEnd
        } verdict = Verdict::whole;
        int64_t frames = 0; // frames to read (all the file holds for readToEnd)
    };

    // `headerFrames` is the length JUCE 7.0.5's reader took from the
    // header, and `bytesPerFrame` the frame size it reads with (0: the
    // header's block size).
    // A data size of 0xFFFFFFFF (what a recorder writing a stream leaves when
    // it cannot go back to fix the header, and what a file over 4 GiB has)
    // means "to the end of the file"; a header that promises more bytes than
    // the file holds means the file was cut short.
    LengthCheck checkLength (const AudioFileProbe& probe, int64_t headerFrames, int bytesPerFrame = 0);
}
