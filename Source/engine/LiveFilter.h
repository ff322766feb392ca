#pragma once

#include "RealTransform.h"

#include <array>
#include <complex>
#include <vector>

namespace lirovan
{

// A zero-latency filter that follows a magnitude response given once per hop
// as the engine's 2049 per-bin gains (DC to Nyquist of its 4096-point
// frame). A response becomes a 4096-tap minimum-phase FIR by the real
// cepstrum. The FIR runs in three parts, so no input waits for a block:
// taps 0..63 directly, taps 64..1023 in 64-sample partitions and taps
// 1024..4095 in 1024-sample partitions, both convolved in the frequency
// domain.
//
// Above 96 kHz the engine's bins lie 43 Hz and more apart: too coarse for a
// high-pass's skirt, and 4096 taps too short for its low corner. There the
// gains are first carried onto a grid four times finer the way the engine's
// own frames blend neighbouring bins (a tone between two bins meets the
// squared spectrum of its window), the design runs on that grid, and the FIR
// keeps 8192 taps up to 192 kHz, 16384 above, the extra ones in more
// 1024-sample partitions: as long in seconds as 4096 taps at 96 kHz, and
// following the studio's curve between the engine's bins too.
//
// A new filter takes over by crossfading the outputs of the old and the new
// one over four hops, and the next crossfade follows at once, from the newest
// target then: a response that moves a little every hop moves along a
// smooth line, with one design per four hops. The design is spread over five
// 64-sample ticks, one stage each (on the finer grid eight: the blend, and
// each inverse transform on a tick of its own), and timed to be ready as the running
// crossfade ends; the long partitions run half a hop away from the hop
// boundary, where the engine's own frame falls when both count from the same
// start. So a target is heard fully between about four and eight hops after
// it was set: a lag behind the engine's own timing of at most a quarter of a
// dB while its correction moves at its fastest (1.5 dB/s).
//
// prepare() allocates; setTarget() and process() run on the audio thread and
// neither allocate nor lock.
class LiveFilter
{
public:
    static constexpr int numBins = RealTransform::numBins; // 2049
    static constexpr int length = RealTransform::size;     // 4096 taps up to 96 kHz
    static constexpr int maxFiner = 4;                     // the design grid above 96 kHz, points per bin
    static constexpr int maxLength = maxFiner * length;
    static constexpr int headLength = 64;
    static constexpr int maxChannels = 2;
    static constexpr int latencySamples = 0;
    static constexpr int crossfadeSamples = 4096; // four engine hops

    LiveFilter();
    ~LiveFilter();

    // Sizes everything for up to `channels` channels (1 or 2); the filter
    // starts as the identity with silent history. The rate decides the
    // design's grid and length (see above); any block size is taken.
    void prepare (double sampleRate, int channels, int maxBlock);

    // Back to the identity with silent history and nothing pending.
    void reset() noexcept;

    // The magnitude to follow, as 2049 linear gains. Copied; a target with a
    // non-finite or negative gain is ignored, and so is one equal to the
    // last (so it may be handed over after every frame, changed or not).
    // Gains are limited to -120 dB .. +40 dB, which keeps the logarithm
    // finite in a high-pass's stop band.
    void setTarget (const float* binGains) noexcept;

    // The same, designed at once and in force from the next sample, without
    // a crossfade: for a preparation, where there is nothing yet to move
    // smoothly from. Costs a whole design in this call.
    void setTargetImmediately (const float* binGains) noexcept;

    // Forgets the audio heard (as if silence had come in all along) and
    // keeps the filter in force, the target and any crossfade: for a host
    // that stops or jumps. Real-time safe, and costs no design.
    void clearHistory() noexcept;

    // Starts afresh from `history`: the last `count` samples of each
    // channel's input, oldest first, as if the filter had been reset and
    // fed them (so the blocks fall where that would put them), without
    // running them through. When `binGains` are what the filter in force
    // was designed for, it is in force from the next sample; otherwise the
    // design runs a stage a block as the audio comes in and takes over at
    // once, without a crossfade, within startSamples: until then the
    // filter in force before keeps running. Costs a few block transforms
    // per channel, no design.
    void startFrom (const float* const* history, int channelCount, int count, const float* binGains) noexcept;

    // How long after startFrom() a new design is in force, at the latest.
    int startSamples() const noexcept;

    // True while a design started by startFrom() has not taken over yet.
    bool isStarting() const noexcept { return takeOverAtOnce; }

    // Filters the channels in place (channels beyond those prepared are left
    // alone). Any block size.
    void process (float* const* channels, int channelCount, int samples) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }

    // Taps of the FIR at the prepared rate: 4096, 8192 or 16384.
    int getLength() const noexcept { return firLength; }

    // True when no design is pending or running and no crossfade is under way.
    bool isSettled() const noexcept;

private:
    // One uniformly partitioned stretch of the FIR.
    struct Level
    {
        int block = 0, partitions = 0, firstTap = 0, paddedBins = 0;
        const void* plans = nullptr;
    };

    struct Partitions
    {
        std::vector<float> re, im;
    }; // partitions x paddedBins, scaled by 1/(2 block)

    struct Filter
    {
        std::vector<float> head;
        std::array<Partitions, 2> levels;
    };

    struct LevelState
    {
        std::vector<float> history;          // the previous block, then the current one
        std::vector<float> delayRe, delayIm; // the last input spectra, a ring
        int newest = 0;
        std::array<std::vector<float>, 2> out; // this block's output: active, incoming
    };

    struct Channel
    {
        std::array<LevelState, 2> levels;
    };

    void tick() noexcept;
    void designStep() noexcept;
    void prime (int level, Channel&, const float* history, int count) noexcept;
    static int startPosition (int level) noexcept;
    int startPause() const noexcept;
    void transformInput (int level, Channel&) noexcept;
    void convolve (int level, Channel&, const Filter* first, const Filter* second) noexcept;
    static void addHead (const float* taps, const float* history, int position, int count, float* out) noexcept;
    void blendOntoFinerGrid() noexcept;
    void designForward (float* time, std::complex<float>* spectrum) noexcept;
    void designInverse (std::complex<float>* spectrum, float* time) noexcept;

    RealTransform transform;
    int numChannels = 1;
    std::array<Level, 2> levels;

    std::array<Filter, 3> filters;
    std::array<Channel, maxChannels> channels;
    int active = 0, incoming = -1, ready = -1, designing = -1;
    int designStage = 0;
    int crossfadePosition = 0;
    std::array<int, 2> position {}; // samples of each level's current block already in

    std::vector<float> pendingGains;
    std::vector<float> designRe, designIm; // the design's spectra as separate parts
    bool pendingFresh = false;
    bool takeOverAtOnce = false; // the design under way replaces the filter without a crossfade
    int pauseTicks = 0;          // ticks after a start before its design begins

    // The design's grid: `finer` points per engine bin, designLength of
    // them round the circle; the FIR keeps the first firLength taps.
    int finer = 1, designLength = length, designBins = numBins, paddedDesignBins = 0, firLength = length;
    int designStages = 0, gridStages = 0, splitStages = 0;
    bool transformDue = false;         // the stage under way has made its spectrum and runs its transform next tick
    const void* designPlans = nullptr; // transforms of designLength when finer > 1
    std::vector<float> blendWeights;   // per point between bins: the weights of the bins around it
    std::vector<float> mirrored;       // the gains with the spectrum's mirror images beyond DC and Nyquist
    std::vector<float> blendedGains;   // the finer grid, one row per point between bins

    // Design and transform scratch, aligned for FFTW.
    RealTransform::Buffer<float> designTime;
    RealTransform::Buffer<std::complex<float>> designSpectrum;
    RealTransform::Buffer<float> blockTime;
    RealTransform::Buffer<std::complex<float>> blockSpectrum;
    std::vector<float> accumulateRe, accumulateIm;
    std::vector<float> activeOut, incomingOut, blendedHead;
};

} // namespace lirovan
