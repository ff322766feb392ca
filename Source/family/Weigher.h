#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace family
{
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

    Stage shelf;    // stage 1
    Stage highPass; // stage 2
    double designRate = 0.0;

    // Mean square of the weighted block (over one or two channels).
    double power (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept;
    // The same over stretches of samples that follow each other (a
    // ring read across its wrap), filtered and summed as one block.
    struct Run
    {
        const float* channel[2];
        int length;
    };
    double power (const Run* runs, int runCount, int channelCount, double sampleRate) noexcept;
    void reset() noexcept; // clears the filter states, keeps the design

    // Two stereo weighers over blocks of the same length at once: `first`
    // over its stretches, `second` over one. Each result is exactly what
    // its own power() gives; where the processor has AVX the four
    // recursions (two weighers, two channels) share one register.
    static void powerOfPair (Weigher& first, const Run* firstRuns, int firstRunCount,
                             Weigher& second, const float* const secondChannels[2],
                             double sampleRate, double& firstPower, double& secondPower) noexcept;

    // Designs the filters for this rate unless they already are.
    void design (double sampleRate) noexcept;
};

// The stereo pair's recursions, one kernel for each instruction set:
// each adds the weighted squares per channel to sums (first left, first
// right, second left, second right). Both give the same bits; the AVX
// one runs only where avxAvailable().
namespace weigherKernels
{
using Run = Weigher::Run;
void pairPortable (Weigher& first, const Run* firstRuns, int firstRunCount,
                   Weigher& second, const float* const secondChannels[2], double sums[4]) noexcept;
void pairAvx (Weigher& first, const Run* firstRuns, int firstRunCount,
              Weigher& second, const float* const secondChannels[2], double sums[4]) noexcept;
bool avxAvailable() noexcept;
}
}
