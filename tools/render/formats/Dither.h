#pragma once

#include <cstdint>

namespace lirovan::render
{
    // Triangular (TPDF) dither of one step peak, for 16-bit output. The noise
    // comes from a fixed seed, so a render repeats bit for bit.
    class TpdfDither
    {
    public:
        explicit TpdfDither (uint64_t seed) noexcept;

        // Dither in steps of the output: the difference of two uniform values
        // in [0, 1), so triangular on (-1, 1).
        double next() noexcept;

    private:
        friend struct DitherKernel;
        uint64_t state;
    };

    // What the conversion to integers did to the signal: how many samples
    // went past full scale, and the largest magnitude it met (in full-scale
    // units, so above 1 when it clipped).
    struct ClipCount
    {
        int64_t clipped = 0;
        double peak = 0.0;
    };

    // As floatsToLeftJustifiedInts, with dither added before rounding. A
    // sample already on the output's grid (digital silence, a bypassed
    // integer input) passes unchanged: dither there would only add noise to
    // something that needs no rounding. NaN becomes silence.
    void ditheredFloatsToLeftJustifiedInts (const float* source, int* dest, int count, int bits,
                                            TpdfDither& dither) noexcept;

    // Both channels of a stereo chunk at once, each with its own dither:
    // exactly what one call of the above for each channel gives, faster.
    void ditheredStereoToLeftJustifiedInts (const float* left, const float* right, int* leftDest, int* rightDest,
                                            int count, int bits, TpdfDither& leftDither, TpdfDither& rightDither) noexcept;

    // Counts the samples that do not fit `bits`-bit integers (after rounding)
    // and keeps the peak magnitude, adding to `count`.
    void countClipping (const float* source, int n, int bits, ClipCount& count) noexcept;
}
