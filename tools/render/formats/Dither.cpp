#include "Dither.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace lirovan::render
{
    namespace
    {
        constexpr uint64_t multiplier = 0x2545f4914f6cdd1dull;

        // One xorshift64* step.
        inline uint64_t advance (uint64_t state) noexcept
        {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            return state;
        }

        // The 53 bits a state gives, as an integer: the draw is this times 2^-53.
        inline int64_t drawBits (uint64_t state) noexcept
        {
            return (int64_t) ((state * multiplier) >> 11);
        }
    }

    TpdfDither::TpdfDither (uint64_t seed) noexcept
        : state (seed * 0x9e3779b97f4a7c15ull + 0x2545f4914f6cdd1dull)
    {
    }

    double TpdfDither::next() noexcept
    {
        // xorshift64*: fast, and plenty for noise at the 16th bit.
        state = advance (state);
        const double a = (double) drawBits (state) * 0x1.0p-53;
        state = advance (state);
        return a - (double) drawBits (state) * 0x1.0p-53;
    }

    // The conversion of one channel or of two at once. With two, each
    // sample's work interleaves with the other channel's, so that the two
    // generators' chains of steps, each waiting on its last, overlap; each
    // channel draws from its own generator exactly as a call of its own does.
    struct DitherKernel
    {
        template <size_t channels>
        static void convert (const float* const* source, int* const* dest, int count, int bits,
                             TpdfDither* const* dithers) noexcept
        {
            const double scale = bits == 16 ? 32768.0 : 8388608.0;
            const double low = -scale, high = scale - 1.0;
            const int shift = 32 - bits;
            // Adding and taking away 1.5 * 2^52 rounds to the nearest integer
            // (ties to even), as floatsToLeftJustifiedInts does, without a call.
            constexpr double roundingMagic = 6755399441055744.0;

            uint64_t state[channels];
            for (size_t c = 0; c < channels; ++c)
                state[c] = dithers[c]->state;

            for (int i = 0; i < count; ++i)
                for (size_t c = 0; c < channels; ++c)
                {
                    const float in = source[c][i];
                    const float sample = in != in ? 0.0f : in; // NaN: silence
                    const double scaled = (double) sample * scale;
                    const double nearest = (scaled + roundingMagic) - roundingMagic;

                    // Off the grid, two draws: a - b of two multiples of
                    // 2^-53 below 1 is the difference of their integers,
                    // exactly. On the grid, none, and adding zero changes no
                    // integer (-0 may turn to +0, which rounds alike).
                    const bool between = scaled != nearest;
                    const uint64_t first = advance (state[c]);
                    const uint64_t second = advance (first);
                    const int64_t difference = between ? drawBits (first) - drawBits (second) : 0;
                    state[c] = between ? second : state[c];

                    const double dithered = scaled + (double) difference * 0x1.0p-53;
                    const double clipped = std::min (std::max (dithered, low), high);
                    const double rounded = (clipped + roundingMagic) - roundingMagic;
                    dest[c][i] = (int) ((uint32_t) (int) rounded << shift);
                }

            for (size_t c = 0; c < channels; ++c)
                dithers[c]->state = state[c];
        }
    };

    void ditheredFloatsToLeftJustifiedInts (const float* source, int* dest, int count, int bits,
                                            TpdfDither& dither) noexcept
    {
        TpdfDither* dithers[] { &dither };
        DitherKernel::convert<1> (&source, &dest, count, bits, dithers);
    }

    void ditheredStereoToLeftJustifiedInts (const float* left, const float* right, int* leftDest, int* rightDest,
                                            int count, int bits, TpdfDither& leftDither, TpdfDither& rightDither) noexcept
    {
        const float* sources[] { left, right };
        int* dests[] { leftDest, rightDest };
        TpdfDither* dithers[] { &leftDither, &rightDither };
        DitherKernel::convert<2> (sources, dests, count, bits, dithers);
    }

    namespace
    {
        // The smallest float at or above `limit`: for every float s (NaN too),
        // s >= limit and s >= atOrAbove (limit) agree, and so do s < limit and
        // s < atOrAbove (limit).
        float atOrAbove (double limit) noexcept
        {
            auto f = (float) limit;
            if ((double) f < limit)
                f = std::nextafter (f, HUGE_VALF);
            return f;
        }
    }

    void countClipping (const float* source, int n, int bits, ClipCount& count) noexcept
    {
        const double scale = bits == 16 ? 32768.0 : 8388608.0;
        // Rounded, the largest value that fits is scale - 1 (from below
        // scale - 0.5) and the smallest -scale (from -scale - 0.5 and up).
        const float high = atOrAbove ((scale - 0.5) / scale), low = atOrAbove (-(scale + 0.5) / scale);

        // Several lanes, so that no one chain of maxima holds the loop up.
        // The largest magnitude is the same in any order: a NaN (whose
        // magnitude compares false) is never taken, as in
        // std::max (peak, |NaN|).
        constexpr int lanes = 8;
        alignas (16) float peaks[lanes] {};
        alignas (16) int over[lanes] {};
        int i = 0;
#if defined(__SSE2__)
        {
            const auto magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const auto highs = _mm_set1_ps (high), lows = _mm_set1_ps (low);
            __m128 peak[2] { _mm_setzero_ps(), _mm_setzero_ps() };
            __m128i clipped[2] { _mm_setzero_si128(), _mm_setzero_si128() };
            for (; i + lanes <= n; i += lanes)
                for (int half = 0; half < 2; ++half)
                {
                    const auto s = _mm_loadu_ps (source + i + 4 * half);
                    // maxps gives its second operand when either is NaN: the peak stays.
                    peak[half] = _mm_max_ps (_mm_and_ps (s, magnitudeBits), peak[half]);
                    // A true comparison is all ones, -1.
                    clipped[half] = _mm_sub_epi32 (clipped[half], _mm_castps_si128 (_mm_cmpge_ps (s, highs)));
                    clipped[half] = _mm_sub_epi32 (clipped[half], _mm_castps_si128 (_mm_cmplt_ps (s, lows)));
                }
            for (int half = 0; half < 2; ++half)
            {
                _mm_store_ps (peaks + 4 * half, peak[half]);
                _mm_store_si128 (reinterpret_cast<__m128i*> (over + 4 * half), clipped[half]);
            }
        }
#endif
        for (; i < n; ++i)
        {
            const float s = source[i];
            peaks[0] = std::max (peaks[0], std::abs (s));
            over[0] += (s >= high ? 1 : 0) + (s < low ? 1 : 0);
        }

        float peak = 0.0f;
        for (int lane = 0; lane < lanes; ++lane)
        {
            peak = std::max (peak, peaks[lane]);
            count.clipped += over[lane];
        }
        count.peak = std::max (count.peak, (double) peak);
    }
}
