#pragma once

#include "AudioFileIO.h"
#include "Loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lirovan::render
{
    // Writes the render's output at a loudness target with one constant gain
    // (never a limiter): the render's samples go to a float staging file
    // beside the output (hidden, removed whatever happens) and are measured
    // on the way; finish() decides the gain under the true-peak ceiling and
    // writes the output from the staging file through an OutputFile, which
    // measures what it writes after conversion to the output's format. The
    // audio is never held in memory.
    class LoudnessDelivery
    {
    public:
        struct Result
        {
            LoudnessFigures before; // the render as it came from the plug-in
            LoudnessGain gain;      // the decision
            LoudnessFigures after;  // the output as written
        };

        LoudnessDelivery (const juce::File& target, SampleFormat format, double sampleRate, int channels, bool dither,
                          double targetLufs, double ceilingDbtp);
        ~LoudnessDelivery();

        void write (const juce::AudioBuffer<float>& source, int start, int count);

        // Decides the gain, writes and commits the output; throws ToolError.
        Result finish();

        const OutputFile& output() const noexcept { return *final; }

    private:
        double rate;
        int numChannels;
        double target, ceiling, headroom;
        std::unique_ptr<juce::TemporaryFile> staging;
        std::unique_ptr<juce::AudioFormatWriter> stagingWriter;
        LoudnessMeter measured;
        juce::int64 staged = 0;
        std::unique_ptr<OutputFile> final;
    };
}
