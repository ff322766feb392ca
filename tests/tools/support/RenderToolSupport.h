#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>
#include <vector>

namespace rendertest
{
    // A fresh folder per test, removed afterwards.
    class ScratchFolder
    {
    public:
        ScratchFolder();
        ~ScratchFolder();

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
        const juce::File& path() const noexcept { return folder; }

        // Names of everything in the folder, sorted; shows leftover temporaries.
        juce::StringArray listing() const;

    private:
        juce::File folder;
    };

    struct Audio
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        bool isFloat = false;
    };

    // Writes `channels` x `length` samples from `signal(channel, index)`.
    // bits 16/24 write integers (rounded as the tool does), 32 writes float.
    // The format follows the file's extension (.wav, .aiff, .flac).
    void writeAudio (const juce::File& file, int channels, int length, int bits,
                     const std::function<float (int, int)>& signal, double sampleRate = 48000.0);

    Audio readAudio (const juce::File& file);

    // A voice-like test signal: a 140 Hz harmonic series with a slow vibrato,
    // rolled off above a few kHz, around -20 dBFS, different per channel.
    float voiceLike (int channel, int index, double sampleRate = 48000.0);

    struct RunResult
    {
        int exitCode = -1;
        std::string out, err;
    };

    // Runs the built lirovan-render with these arguments, in this process's
    // environment plus `environment` ("NAME=value" entries, which win).
    RunResult runTool (const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {});

    // Starts the built lirovan-render with these arguments in the
    // background, its output thrown away; returns its process ID, or -1 when
    // it does not start.
    int startTool (const std::vector<std::string>& arguments);

    std::string toolPath();
    std::string bundlePath();

    // Largest |a - b| over the common range [0, count) of channel c, with b
    // read from `offsetB` on.
    float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                         int channel, int start, int count, int offsetB = 0);

    float maxMagnitude (const juce::AudioBuffer<float>& a, int channel, int start, int count);
}
