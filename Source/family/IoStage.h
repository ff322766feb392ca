#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "TruePeak.h"
#include "Weigher.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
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
        // Per channel, one word: the highest magnitude (float bits, high
        // half) and the samples counted since last taken (low half). A
        // block raises and counts in one compare-exchange and the meter
        // takes the word in one exchange, so a peak never reaches a meter
        // apart from the samples it came from.
        std::atomic<std::uint64_t> peakAndSamples[2] { { 0 }, { 0 } };
        std::atomic<int> channels { 2 };  // channels measured in the last block
        std::atomic<bool> clip { false }; // a clip since last taken
        int flatRun[2] { 0, 0 };          // audio thread: current run of near-full-scale samples
        TruePeak detector[2];             // audio thread: one interpolator per channel
        bool truePeakFed = false;         // audio thread: the last feed read true peak

        static_assert (std::atomic<std::uint64_t>::is_always_lock_free,
                       "the audio thread must never wait on a meter");

        static std::uint64_t pack (float peak, int samples) noexcept;
        static float peakOf (std::uint64_t word) noexcept;
        static int samplesOf (std::uint64_t word) noexcept;

        // Audio thread: raises a channel's peak (a NaN is no peak and
        // never stays one) and adds samples, the count held at INT_MAX.
        void add (int channel, float peak, int samples) noexcept;

        // What a meter takes on its tick. A mono block counts on the
        // first channel only, so each channel's samples say how much
        // sound its peak covers; none means no reading. The clip is set
        // after the words and may show one tick early.
        struct Reading
        {
            int samples[2] { 0, 0 };
            int channels = 2;
            bool clip = false;
            float peak[2] { 0.0f, 0.0f };
        };
        Reading take() noexcept;

        // Audio thread: forgets the detectors' history and the flat runs.
        void clearHistory() noexcept;
    };

    // The gain match's loudness weighting.
    using Weigher = family::Weigher;

    IoStage();

    // Owner's parameters; null means 0 dB for a gain and off for a switch.
    // Bound once right after construction.
    double sampleRate = 44100.0;
    std::atomic<float>* inGainDb = nullptr;
    std::atomic<float>* outGainDb = nullptr;
    std::atomic<float>* matchSwitch = nullptr;
    std::atomic<float>* bypassSwitch = nullptr;
    std::atomic<float>* holdSwitch = nullptr;

    double beforePower = 0.0; // smoothed weighted mean square of the raw input lined up with the output
    double afterPower = 0.0;  // smoothed weighted mean square after the main step
    bool matchPrimed = false;
    float matchDb = 0.0f; // smoothed correction, -24 to 24 dB
    float appliedInGain = 1.0f;
    float appliedOutGain = 1.0f;
    std::atomic<float> matchReadout { 0.0f }; // 0 whenever match is not active

    MeterTap inTap;  // fed after the input gain
    MeterTap outTap; // fed at the very end

    // Raw input (non-finite samples as 0), read back delayed for bypass
    // and for the gain match's before-power. A power of two long, at
    // least the longest block plus the longest delay.
    static constexpr int longestDelay = 32768;
    int dryLength = 65536;
    int dryMask = dryLength - 1;
    std::array<std::vector<float>, 2> dryLine;
    int dryWrite = 0;
    float bypassMix = 0.0f;         // 0 = processed, 1 = dry
    bool fullyBypassed = false;     // the last block skipped the main step
    int releaseHold = 0;            // samples still dry after a release from full bypass
    bool releasedThisBlock = false; // this block released full bypass

    std::atomic<bool> truePeak { false }; // meters read true peak instead of sample peak

    // A latency that changes between blocks moves the dry sound from the
    // old delay to the new one over latencyFadeLength samples (15 ms, or
    // what the owner sets after prepare()): the old delay fades out over
    // the first half and the new one in over the second, each a raised
    // cosine. The two delays play the same sound at two times and never
    // sound together, so nothing cancels or combs. An owner that changes
    // its latency fades its own output by the same gains, so bypass and
    // gain match stay lined up with it.
    int latencyFadeLength = 662;
    int fadeFromDelay = 0, fadeToDelay = 0;      // the delays faded between
    int fadePosition = 0;                        // samples of the fade done before this block
    bool delayKnown = false;                     // no block since the preparation
    bool blockFading = false;                    // this block lies (partly) inside a fade
    std::array<std::vector<float>, 2> fadedLine; // the dry line as heard while fading

    // This block: whether it is inside a fade, how far the fade is at its
    // sample k (0 to 1), and the gains of the old delay (fadeFromDelay) and
    // of the new one (fadeToDelay) there; at most one of them is not 0.
    bool latencyFading() const noexcept { return blockFading; }
    float latencyFadeWeight (int k) const noexcept
    {
        const float w = (float) (blockFadeStart + k + 1) / (float) latencyFadeLength;
        return w < 1.0f ? w : 1.0f;
    }
    float latencyFadeOutGain (int k) const noexcept { return halfFade (1.0f - 2.0f * latencyFadeWeight (k)); }
    float latencyFadeInGain (int k) const noexcept { return halfFade (2.0f * latencyFadeWeight (k) - 1.0f); }

    Weigher beforeWeigher;
    Weigher afterWeigher;

    // Message side (never while process() runs). The dry line is sized
    // for blocks of up to maximumBlockSize samples.
    void prepare (double newSampleRate, int maximumBlockSize = 0);

    // Forgets the audio heard so far (dry line, weighing filters, meter
    // detectors, a pending release hold); keeps the gains, the match and
    // the bypass position. Real-time safe.
    void reset() noexcept;

    // The longest block process() takes at this latency; an owner splits
    // longer host blocks.
    int longestBlock (int latencySamples) const noexcept
    {
        return dryLength - juce::jlimit (0, longestDelay, latencySamples);
    }

    // One block on the audio thread: view has at least one channel and one
    // sample and at most longestBlock() samples; mainStep() is the owner's
    // own processing (skipped while fully bypassed). clearHistory() is
    // called when a block releases full bypass, before its main step: the
    // owner forgets the audio it held from before the bypass, and the
    // output stays dry until the main step has refilled its latency.
    template <typename MainStep, typename ClearHistory>
    void process (juce::AudioBuffer<float>& view, int latencySamples, MainStep&& mainStep, ClearHistory&& clearHistory)
    {
        if (beginBlock (view, latencySamples))
        {
            if (releasedThisBlock)
                clearHistory();
            mainStep();
            endBlock (view);
        }
    }

    template <typename MainStep>
    void process (juce::AudioBuffer<float>& view, int latencySamples, MainStep&& mainStep)
    {
        process (view, latencySamples, std::forward<MainStep> (mainStep), [] {});
    }

    // Plays the input delayed by the latency and feeds the meters, with
    // nothing else: for an owner that cannot process (at a rate it does
    // not support).
    void delayOnly (juce::AudioBuffer<float>& view, int latencySamples) noexcept;

    // Feeds one tap with a block in its current state.
    void feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& buffer) noexcept;

    // The two halves of process(): beginBlock returns false when the
    // block was fully bypassed and is already finished.
    bool beginBlock (juce::AudioBuffer<float>& view, int latencySamples) noexcept;
    void endBlock (juce::AudioBuffer<float>& view) noexcept;

private:
    // A raised cosine over 0..1, 0 below and 1 above.
    static float halfFade (float x) noexcept
    {
        if (x <= 0.0f)
            return 0.0f;
        if (x >= 1.0f)
            return 1.0f;
        return 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * x);
    }

    // Carried from beginBlock to endBlock of one block.
    bool blockBypassed = false;
    int blockDryStart = 0;  // dry-line position of the sample that lines up with output sample 0
    int blockFadeStart = 0; // fadePosition at this block's start

    // Writes the block into the dry line and sets blockDryStart.
    void writeDry (const juce::AudioBuffer<float>& view, int latencySamples) noexcept;
    // The line this block's dry samples are read from.
    const std::array<std::vector<float>, 2>& blockLine() const noexcept { return blockFading ? fadedLine : dryLine; }
    // Overwrites the view with the dry samples lined up with it.
    void playDry (juce::AudioBuffer<float>& view) noexcept;
    // The weighted powers of the raw input lined up with the block (from
    // the dry line, which the main step leaves alone) and of the block
    // after the main step, both weighers in one pass where they can.
    void weighBlock (const juce::AudioBuffer<float>& view, double& before, double& after) noexcept;
};
}
