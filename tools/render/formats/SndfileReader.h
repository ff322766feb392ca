#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace lirovan::render
{
    // A WAV file of a kind JUCE 7.0.5's reader refuses, read with libsndfile:
    // A-law and mu-law (telephone and archive recordings), and 64-bit float.
    // Companded samples come as 16-bit integers (left-justified, as from
    // JUCE's readers); 64-bit float comes as float.
    //
    // libsndfile reads what a file holds whatever its header promised, so
    // whether it was cut short is for the caller to check; `frames` limits
    // what is read. Reading is sequential.
    class SndfileReader : public juce::AudioFormatReader
    {
    public:
        explicit SndfileReader (const juce::File& file);
        ~SndfileReader() override;

        bool opened() const noexcept { return handle != nullptr; }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override;

    private:
        void* handle = nullptr;
        juce::int64 position = 0;
        std::vector<int> interleaved; // ints or floats, as the file's kind reads
    };
}
