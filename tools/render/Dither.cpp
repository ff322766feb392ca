#include "Dither.h"

#include <algorithm>
#include <cmath>

namespace lirovan::render
{
    TpdfDither::TpdfDither (uint64_t seed) noexcept
        : state (seed * 0x9e3779b97f4a7c15ull + 0x2545f4914f6cdd1dull)
    {
    }

    double TpdfDither::next() noexcept
    {
        // xorshift64*: fast, and plenty for noise at the 16th bit.
        const auto draw = [this] {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            return (double) ((state * 0x2545f4914f6cdd1dull) >> 11) * 0x1.0p-53;
        };
        const double a = draw();
        return a - draw();
    }

    void ditheredFloatsToLeftJustifiedInts (const float* source, int* dest, int count, int bits,
                                            TpdfDither& dither) noexcept
    {
        const double scale = bits == 16 ? 32768.0 : 8388608.0;
        const double low = -scale, high = scale - 1.0;
        const int shift = 32 - bits;
        // Adding and taking away 1.5 * 2^52 rounds to the nearest integer
        // (ties to even), as floatsToLeftJustifiedInts does, without a call.
        constexpr double roundingMagic = 6755399441055744.0;

        for (int i = 0; i < count; ++i)
        {
            const float sample = source[i] != source[i] ? 0.0f : source[i]; // NaN: silence
            const double scaled = (double) sample * scale;
            const double nearest = (scaled + roundingMagic) - roundingMagic;
            const double dithered = scaled != nearest ? scaled + dither.next() : scaled;
            const double clipped = std::min (std::max (dithered, low), high);
            const double rounded = (clipped + roundingMagic) - roundingMagic;
            dest[i] = (int) ((uint32_t) (int) rounded << shift);
        }
    }

    void countClipping (const float* source, int n, int bits, ClipCount& count) noexcept
    {
        const double scale = bits == 16 ? 32768.0 : 8388608.0;
        // Rounded, the largest value that fits is scale - 1 (from below
        // scale - 0.5) and the smallest -scale (from -scale - 0.5 and up).
        const double high = (scale - 0.5) / scale, low = -(scale + 0.5) / scale;
        float peak = 0.0f;
        int64_t clipped = 0;
        for (int i = 0; i < n; ++i)
        {
            const float s = source[i];
            peak = std::max (peak, std::abs (s));
            clipped += (s >= high || s < low) ? 1 : 0;
        }
        count.clipped += clipped;
        count.peak = std::max (count.peak, (double) peak);
    }
}
