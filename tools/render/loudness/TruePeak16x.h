#pragma once

#include <cstdint>
#include <vector>

namespace lirovan::render
{
    // The true peak as a fine meter reads it: each sample and the fifteen
    // points between it and the next, interpolated by a 48-tap Kaiser-windowed
    // sinc (16x oversampling). A 4x meter misses up to 0.7 dB on sharp
    // broadband transients at 44.1 kHz and below; at 16x what is left is a
    // few hundredths of a dB.
    //
    // Interpolating costs 720 multiply-adds a sample, so the work is skipped
    // where the samples around cannot reach the level asked about: every
    // interpolated point is bounded by boundFactor() times the largest
    // |sample| among the taps.
    namespace truePeak16x
    {
        constexpr int factor = 16;
        constexpr int reach = 24; // taps on each side: a point after sample n needs n-23 .. n+24

        // Largest sum of |taps| over the phases.
        float boundFactor() noexcept;

        // For each frame i in [0, count): the largest |value| on [i, i+1),
        // read from x[i-23] .. x[i+24] (x must hold them). Where no point
        // near a frame can pass `floor`, the frame's own |x[i]| is given
        // instead. Returns the largest value given.
        float framePeaks (const float* x, int count, float floor, float* peaks) noexcept;
    }

    // The largest true peak of one channel fed block by block, with silence
    // before its first sample and after its last.
    class TruePeak16xMeter
    {
    public:
        TruePeak16xMeter();

        void add (const float* samples, int count);

        // Linear; includes the points after the last sample.
        float peak() const;

    private:
        std::vector<float> history; // the last samples: 23 before the next frame, and what follows
        std::vector<float> scratch;
        float largest = 0.0f;
    };
}
