#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "TruePeak.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace family
{
    struct IoStage;

    // What the family's strip and meters need from a processor. A processor
    // implements it as a second base beside juce::AudioProcessor; the editor
    // side finds it with a dynamic cast.
    class IoHost
    {
    public:
        virtual ~IoHost() = default;

        virtual juce::AudioProcessorValueTreeState& ioState() = 0;
        virtual IoStage& ioStage() = 0;
        // Parameter ID of the output gain (the strip's Out knob).
        virtual const char* ioOutputId() const = 0;
        // Whether the strip shows the Match toggle and readout.
        virtual bool ioHasMatch() const = 0;
        virtual bool ioDark() const = 0;
    };

    // The input/output stage around a processor's own processing: input gain,
    // K-weighted gain match, output gain, a bypass that plays the input
    // delayed by the reported latency with an 8 ms crossfade, and the input
    // and output meter taps.
    struct IoStage
    {
        // What the audio thread gathers for one level meter until the meter
        // takes it (atomic exchange with zero / false).
        struct MeterTap
        {
            std::atomic<float> peak[2] { { 0.0f }, { 0.0f } }; // highest magnitude per channel, linear
            std::atomic<int> samples { 0 };                     // samples per channel since last taken
            std::atomic<int> channels { 2 };                    // channels measured in the last block
            std::atomic<bool> clip { false };                   // a clip since last taken
            int flatRun[2] { 0, 0 };                            // audio thread: current run of near-full-scale samples
            TruePeak detector[2];                               // audio thread: one interpolator per channel
        };

        // Two-stage loudness weighting (high shelf, then high-pass) in double
        // precision for up to two channels; passes the signal unchanged until
        // its first use designs it.
        struct Weigher
        {
            struct Stage
            {
                double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
                double state[2][2] {}; // per channel: s1, s2
            };

            Stage shelf;  // stage 1
            Stage highPass; // stage 2
            double designRate = 0.0;

            // Mean square of the weighted block (over one or two channels).
            double power (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept;
            void reset() noexcept; // clears the filter states, keeps the design
        };

        IoStage();

        // Owner's parameters; null means 0 dB for a gain and off for a switch.
        // Bound once right after construction.
        double sampleRate = 44100.0;
        std::atomic<float>* inGainDb = nullptr;
        std::atomic<float>* outGainDb = nullptr;
        std::atomic<float>* matchSwitch = nullptr;
        std::atomic<float>* bypassSwitch = nullptr;
        std::atomic<float>* holdSwitch = nullptr;

        double beforePower = 0.0;   // smoothed weighted mean square of the raw input
        double afterPower = 0.0;    // smoothed weighted mean square after the main step
        bool matchPrimed = false;
        float matchDb = 0.0f;       // smoothed correction, -24 to 24 dB
        float appliedInGain = 1.0f;
        float appliedOutGain = 1.0f;
        std::atomic<float> matchReadout { 0.0f }; // 0 whenever match is not active

        MeterTap inTap;  // fed after the input gain
        MeterTap outTap; // fed at the very end

        static constexpr int dryLength = 65536;
        std::array<std::vector<float>, 2> dryLine; // raw input, read back delayed for bypass
        std::uint16_t dryWrite = 0;
        float bypassMix = 0.0f;                    // 0 = processed, 1 = dry

        std::atomic<bool> truePeak { false };      // meters read true peak instead of sample peak

        Weigher beforeWeigher;
        Weigher afterWeigher;

        // Message side (never while process() runs).
        void prepare (double newSampleRate);

        // One block on the audio thread: view has at least one channel and one
        // sample; mainStep() is the owner's own processing (skipped while fully
        // bypassed).
        template <typename MainStep>
        void process (juce::AudioBuffer<float>& view, int latencySamples, MainStep&& mainStep)
        {
            if (beginBlock (view, latencySamples))
            {
                mainStep();
                endBlock (view);
            }
        }

        // Feeds one tap with a block in its current state.
        void feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& buffer) noexcept;

        // The two halves of process(): beginBlock returns false when the
        // block was fully bypassed and is already finished.
        bool beginBlock (juce::AudioBuffer<float>& view, int latencySamples) noexcept;
        void endBlock (juce::AudioBuffer<float>& view) noexcept;

    private:
        // Carried from beginBlock to endBlock of one block.
        bool blockBypassed = false;
        int blockDryStart = 0; // dry-line position of the sample that lines up with output sample 0
        double blockBefore = 0.0;
    };
}
