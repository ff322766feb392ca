#pragma once

#include "Options.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lirovan::render
{
    // The input file, read in large chunks. Samples past its end read as
    // silence, which is how the render flushes the plug-in's delay line.
    class InputFile
    {
    public:
        // Opens WAV, AIFF or FLAC (mono or stereo); throws ToolError.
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

    private:
        void fillChunk();

        juce::AudioFormatManager formats;
        std::unique_ptr<juce::AudioFormatReader> reader;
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

    // The output file, written to a temporary file beside the target and
    // renamed over it only by commit(). Destroying it without commit()
    // removes the temporary file.
    class OutputFile
    {
    public:
        OutputFile (const juce::File& target, SampleFormat format, double sampleRate, int channels);
        ~OutputFile();

        void write (const juce::AudioBuffer<float>& source, int start, int count);

        // Writes what is buffered, completes the file and renames it to the
        // target; throws ToolError when any of it fails.
        void commit();

        int64_t samplesWritten() const noexcept { return written; }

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
    };

    // Float samples to left-justified 32-bit integers of `bits` significant
    // bits (16 or 24), rounded to nearest and clipped: the form the
    // framework's writers take. An integer input read as float comes back
    // exactly.
    void floatsToLeftJustifiedInts (const float* source, int* dest, int count, int bits) noexcept;
}
