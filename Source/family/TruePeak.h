#pragma once

#include <array>

namespace family
{
// 4x oversampling interpolator for true-peak reading: a 127-point
// Blackman-windowed sinc split into four phases of 32 taps, each phase
// normalised to unity gain at DC.
struct TruePeak
{
    std::array<float, 128> taps {};   // coefficient 4 m + k belongs to phase k
    std::array<float, 32> history {}; // the last 32 input samples
    int position = 0;                 // index of the newest sample in history

    TruePeak() noexcept;

    // Feeds one sample; returns the largest magnitude among the sample
    // and the four interpolated values at the newest position.
    float push (float x) noexcept;

    // Feeds a block; returns the largest of what push() would have
    // returned for each of its samples (NaN values are passed over).
    // Same sums in the same order as push(), four samples at a time.
    float pushBlock (const float* x, int n) noexcept;
};
}
