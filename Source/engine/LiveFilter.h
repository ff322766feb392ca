#pragma once

#include "engine/RealTransform.h"

#include <array>
#include <complex>
#include <vector>

namespace lirovan
{

// A zero-latency filter that follows a magnitude response given once per hop
// as the engine's 2049 per-bin gains (DC to Nyquist of its 4096-point
// frame). Each new response becomes a minimum-phase FIR by the real-cepstrum
// method; the FIR runs as a direct 64-tap head (so no input waits for a
// block) plus a tail in 64-sample partitions convolved in the frequency
// domain. A new filter takes over by crossfading the outputs of the old and
// the new one over a whole hop, so a response that moves a little every hop
// moves smoothly.
//
// The design is spread over the ticks that follow setTarget() (one stage per
// 64 samples), so no single 64-sample block pays for all of it. A target
// becomes audible about seven ticks after it was set, fully after one more
// hop: far quicker than the engine's gains ever move.
//
// prepare() allocates; setTarget() and process() run on the audio thread and
// neither allocate nor lock.
class LiveFilter
{
public:
    static constexpr int numBins = RealTransform::numBins;  // 2049
    static constexpr int designSize = RealTransform::size;  // 4096
    static constexpr int blockSize = 64;                    // head taps and partition size
    static constexpr int maxChannels = 2;
    static constexpr int latencySamples = 0;
    static constexpr int defaultLength = 4096;
    static constexpr int crossfadeSamples = 1024;           // one engine hop

    LiveFilter();
    ~LiveFilter();

    // Sizes everything for up to `channels` channels (1 or 2) and filters of
    // `length` taps (a multiple of 64, 128 to 4096); the filter starts as the
    // identity with silent history. The rate and block size do not change
    // the design (it works on the engine's bins, whatever their spacing).
    void prepare (double sampleRate, int channels, int maxBlock, int length = defaultLength);

    // Back to the identity with silent history and nothing pending.
    void reset() noexcept;

    // The magnitude to follow, as 2049 linear gains. Copied; a target with a
    // non-finite or negative gain is ignored. Gains are limited to -120 dB
    // .. +40 dB, which keeps the logarithm finite in a high-pass's stop band.
    void setTarget (const float* binGains) noexcept;

    // Filters the channels in place (channels beyond those prepared are left
    // alone). Any block size.
    void process (float* const* channels, int channelCount, int samples) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }

    // True when no design is pending or running and no crossfade is under way.
    bool isSettled() const noexcept;

    int getLength() const noexcept { return length; }

private:
    static constexpr int fftSize = 2 * blockSize;       // 128
    static constexpr int spectrumBins = blockSize + 1;  // 65
    static constexpr int paddedBins = 68;               // 65 rounded up to four
    static constexpr int partitionsPerStage = 16;

    struct Filter
    {
        std::vector<float> head;          // taps 0..63
        std::vector<float> tailRe, tailIm; // partitions 1.., paddedBins each, scaled by 1/128
    };

    struct Channel
    {
        std::vector<float> history;        // the previous block, then the current one
        std::vector<float> delayRe, delayIm; // the last tailPartitions input spectra (a ring)
        std::array<std::vector<float>, 2> tail; // tail output of the current block: active, incoming
    };

    void tick() noexcept;
    void designStep() noexcept;
    void convolveTails() noexcept;
    static void addHead (const float* taps, const float* history, int position, int count, float* out) noexcept;

    RealTransform transform;
    int numChannels = 1;
    int length = defaultLength;
    int tailPartitions = defaultLength / blockSize - 1;

    std::array<Filter, 3> filters;
    std::array<Channel, maxChannels> channels;
    int active = 0, incoming = -1, ready = -1, designing = -1;
    int designStage = 0;
    int crossfadePosition = 0;
    int position = 0;     // samples of the current block already in
    int delayNewest = 0;  // ring index of the newest input spectrum

    std::vector<float> pendingGains;
    bool pendingFresh = false;

    // Design and partition scratch, aligned for FFTW.
    RealTransform::Buffer<float> designTime;
    RealTransform::Buffer<std::complex<float>> designSpectrum;
    RealTransform::Buffer<float> blockTime;
    RealTransform::Buffer<std::complex<float>> blockSpectrum;
    std::vector<float> impulse;
    std::vector<float> accumulateRe, accumulateIm; // two filters side by side
    std::vector<float> headOut, incomingOut;
};

} // namespace lirovan
