#pragma once

#include "AudioTap.h"
#include "Dither.h"
#include "SampleFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>
#include <vector>

namespace lirovan::render
{
    class StrictFlacReader;

    // The input file, read in large chunks. Samples past its end read as
    // silence, which is how the render flushes the plug-in's delay line.
    //
    // The file is not trusted: what it holds is told from its content, not
    // its name; a header that promises more than the file holds, and a FLAC
    // stream with damaged frames, are errors (the first when opening, the
    // second when the damage is reached, before anything is written).
    class InputFile
    {
    public:
        // Opens WAV, AIFF, FLAC, Ogg Vorbis or MP3 (mono or stereo); throws ToolError.
        explicit InputFile (const juce::File& file);
        ~InputFile();

        int channels() const noexcept { return numChannels; }
        double sampleRate() const noexcept { return rate; }
        int64_t length() const noexcept { return numSamples; }
        int bitsPerSample() const noexcept;
        bool isFloat() const noexcept;

        // Copies the next `count` samples of every channel into `dest` at
        // `destStart`, and moves on.
        void readNext (juce::AudioBuffer<float>& dest, int destStart, int count);

        // Things worth telling the user that did not stop the read: a length
        // taken from the file's size rather than its header, and samples that
        // were not numbers (NaN or infinite float samples, read as silence:
        // one such sample would otherwise spread through the plug-in's
        // filters and analysis and leave nothing but noise or silence).
        std::vector<std::string> warnings() const;

        int64_t nonFiniteSamples() const noexcept { return nonFinite; }

    private:
        void fillChunk();

        juce::File file;
        std::unique_ptr<juce::AudioFormatReader> reader;
        StrictFlacReader* flacReader = nullptr; // the reader, when it is one
        std::vector<std::string> notes;
        int64_t nonFinite = 0;
        int64_t firstNonFinite = -1;
        int numChannels = 0;
        double rate = 0.0;
        int64_t numSamples = 0;

        juce::AudioBuffer<float> chunk;
        int64_t chunkStart = 0;    // file position of chunk sample 0
        int chunkFill = 0;         // valid samples in the chunk
        int chunkRead = 0;         // samples of the chunk handed out
    };

    // The sample format that "same" means for this input, and a check that
    // the output's container can hold the chosen one. Throws ToolError.
    SampleFormat resolveSampleFormat (SampleFormat requested, const InputFile& input, const juce::File& output);

    // Throws ToolError when `frames` of this format cannot be held in the
    // output's container (AIFF sizes are 32 bits; WAV turns to RF64).
    void checkOutputSize (const juce::File& output, SampleFormat format, int channels, int64_t frames);

    // The fixed seed of the 16-bit output's dither.
    constexpr uint64_t ditherSeed = 0x4c69726f76616e;

    // The output file, written to a temporary file beside the target and
    // renamed over it only by commit(). Destroying it without commit()
    // removes the temporary file. An existing target that is not a regular
    // file (a FIFO, a device) is refused rather than replaced: the writers
    // go back to the header at the end, which such a file cannot do.
    class OutputFile
    {
    public:
        // `dither` applies TPDF dither to 16-bit output.
        OutputFile (const juce::File& target, SampleFormat format, double sampleRate, int channels,
                    bool dither = true);
        ~OutputFile();

        void write (const juce::AudioBuffer<float>& source, int start, int count);

        // Writes what is buffered, completes the file and renames it to the
        // target; throws ToolError when any of it fails.
        void commit();

        int64_t samplesWritten() const noexcept { return written; }

        // Samples past full scale in an integer output, and the peak.
        const ClipCount& clipping() const noexcept { return clips; }

        // Feeds `meter` (kept by the caller) with the samples as the file
        // holds them: after dither, rounding and clipping into integers
        // (read back at 1/32768 or 1/8388608 per step), or the floats as
        // they are. Set before the first write.
        void measureWith (AudioTap* meter);

    private:
        void flush();

        juce::File target;
        std::unique_ptr<juce::TemporaryFile> temporary;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        SampleFormat format;
        int numChannels;
        juce::AudioBuffer<float> chunk;
        juce::HeapBlock<int> integers;
        int chunkFill = 0;
        int64_t written = 0;
        bool isWav = false;
        ClipCount clips;
        std::vector<TpdfDither> dithers; // one per channel; empty: no dither
        AudioTap* meter = nullptr;
        juce::AudioBuffer<float> asWritten; // integers read back, for the meter
    };

    // Float samples to left-justified 32-bit integers of `bits` significant
    // bits (16 or 24), rounded to nearest and clipped: the form the
    // writers of JUCE 7.0.5 take. An integer input read as float comes back
    // exactly.
    void floatsToLeftJustifiedInts (const float* source, int* dest, int count, int bits) noexcept;
}
