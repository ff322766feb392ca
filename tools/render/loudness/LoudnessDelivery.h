#pragma once

#include "AudioFileIO.h"
#include "Loudness.h"
#include "TruePeakLimiter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <optional>

namespace lirovan::render
{
    // Writes the render's output at a loudness target with one constant gain,
    // and with `limiter` a true-peak limiter after it where the gain alone
    // would pass the ceiling: the render's samples go to a float staging file
    // beside the output (hidden, removed whatever happens) and are measured
    // on the way; finish() decides the gain under the true-peak ceiling and
    // writes the output from the staging file through an OutputFile, which
    // measures what it writes after conversion to the output's format. With
    // the limiter, passes over the staging file find the gain at which the
    // limited output lands on the target. The audio is never held in memory.
    class LoudnessDelivery
    {
    public:
        struct Result
        {
            LoudnessFigures before; // the render as it came from the plug-in
            LoudnessGain gain;      // the decision
            LoudnessFigures after;  // the output as written
            // With the limiter: what it did.
            std::optional<TruePeakLimiter::Figures> limiter;
        };

        LoudnessDelivery (const juce::File& target, SampleFormat format, double sampleRate, int channels, bool dither,
                          double targetLufs, double ceilingDbtp, bool limiter = false);
        ~LoudnessDelivery();

        void write (const juce::AudioBuffer<float>& source, int start, int count);

        // Decides the gain, writes and commits the output; throws ToolError.
        Result finish();

        const OutputFile& output() const noexcept { return *final; }

    private:
        double rate;
        int numChannels;
        double target, ceiling, headroom;
        bool limiting;
        std::unique_ptr<juce::TemporaryFile> staging;
        std::unique_ptr<juce::AudioFormatWriter> stagingWriter;
        LoudnessMeter measured;
        juce::int64 staged = 0;
        std::unique_ptr<OutputFile> final;

        struct Pass
        {
            double lufs = 0.0;
            float peak = 0.0f; // linear, the higher of the 16x and 4x readings
            TruePeakLimiter::Figures limiter;
        };
        // One pass over the staging file: the gain, the limiter when a
        // ceiling is given (linear), and each block to `sink`.
        Pass applyTo (float gain, std::optional<float> limiterCeiling,
                      const std::function<void (const juce::AudioBuffer<float>&, int)>& sink);
        // The gain (dB) and limiter ceiling at which the limited output
        // reaches the target; the ceiling's level as written is `highest`.
        std::pair<double, float> findLimitedGain (double gainAloneDb, float highest);
    };
}
