#include "TruePeak.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
 #define FAMILY_TRUE_PEAK_SSE 1
#endif

#if FAMILY_TRUE_PEAK_SSE && defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
 #define FAMILY_TRUE_PEAK_AVX 1
#endif

namespace family
{
TruePeak::TruePeak() noexcept
{
    constexpr double pi = 3.14159265358979323846;

    for (int i = 0; i < 127; ++i)
    {
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / 126.0) + 0.08 * std::cos (4.0 * pi * i / 126.0);
        const double x = (i - 63) * 0.25 * pi;
        const double sinc = i == 63 ? 1.0 : std::sin (x) / x;
        taps[(size_t) i] = static_cast<float> (window * sinc);
    }
    taps[127] = 0.0f;

    // Each phase passes a constant at unity gain.
    for (size_t k = 0; k < 4; ++k)
    {
        float sum = 0.0f;
        for (size_t m = 0; m < 32; ++m)
            sum += taps[4 * m + k];
        for (size_t m = 0; m < 32; ++m)
            taps[4 * m + k] = taps[4 * m + k] / sum;
    }
}

float TruePeak::push (float x) noexcept
{
    position = (position + 1) & 31;
    history[(size_t) position] = x;

    float highest = std::abs (x);
    for (size_t k = 0; k < 4; ++k)
    {
        float y = 0.0f;
        for (int m = 0; m < 32; ++m)
            y += taps[4 * (size_t) m + k] * history[(size_t) ((position - m) & 31)];
        if (std::abs (y) > highest)
            highest = std::abs (y);
    }
    return highest;
}

#if FAMILY_TRUE_PEAK_AVX
namespace
{
// Decided once when the library loads, never on the audio thread.
const bool cpuHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// Eight consecutive samples at a time, one accumulator per phase:
// every (sample, phase) sum still runs over m = 0..31 in order, with
// separate multiplies and adds, exactly as push() does. `first`
// points at the first sample, with its 31 predecessors before it.
__attribute__ ((target ("avx"))) float avxPeak (const float* first, int count, const float* taps) noexcept
{
    const __m256 signMask = _mm256_set1_ps (-0.0f);
    __m256 peak = _mm256_setzero_ps();

    for (int j = 0; j + 8 <= count; j += 8)
    {
        __m256 y0 = _mm256_setzero_ps(), y1 = _mm256_setzero_ps(), y2 = _mm256_setzero_ps(), y3 = _mm256_setzero_ps();
        for (int m = 0; m < 32; ++m)
        {
            const __m256 v = _mm256_loadu_ps (first + j - m);
            y0 = _mm256_add_ps (y0, _mm256_mul_ps (_mm256_broadcast_ss (taps + 4 * m + 0), v));
            y1 = _mm256_add_ps (y1, _mm256_mul_ps (_mm256_broadcast_ss (taps + 4 * m + 1), v));
            y2 = _mm256_add_ps (y2, _mm256_mul_ps (_mm256_broadcast_ss (taps + 4 * m + 2), v));
            y3 = _mm256_add_ps (y3, _mm256_mul_ps (_mm256_broadcast_ss (taps + 4 * m + 3), v));
        }
        // max (candidate, peak) keeps peak when the candidate is NaN.
        peak = _mm256_max_ps (_mm256_andnot_ps (signMask, y0), peak);
        peak = _mm256_max_ps (_mm256_andnot_ps (signMask, y1), peak);
        peak = _mm256_max_ps (_mm256_andnot_ps (signMask, y2), peak);
        peak = _mm256_max_ps (_mm256_andnot_ps (signMask, y3), peak);
        peak = _mm256_max_ps (_mm256_andnot_ps (signMask, _mm256_loadu_ps (first + j)), peak);
    }

    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, peak);
    _mm256_zeroupper();
    float highest = 0.0f;
    for (float v : lanes)
        highest = v > highest ? v : highest;
    return highest;
}
}
#endif

float TruePeak::pushBlock (const float* x, int n) noexcept
{
    float highest = 0.0f;
    int done = 0;

#if FAMILY_TRUE_PEAK_SSE
    // A linear copy of the 31 samples before each chunk and the chunk
    // itself, so that every sample's history is contiguous. Four
    // samples run side by side: each lane of an accumulator is one
    // phase, summed over m = 0..31 in order exactly as push() does.
    constexpr int chunk = 64;
    float line[31 + chunk];
    __m128 peak = _mm_setzero_ps();
    const __m128 signMask = _mm_set1_ps (-0.0f);

    while (n - done >= 4)
    {
        const int count = std::min (chunk, (n - done) & ~3);
        for (int m = 1; m <= 31; ++m)
            line[31 - m] = history[(size_t) ((position - m + 1) & 31)];
        std::copy (x + done, x + done + count, line + 31);

        int j = 0;
 #if FAMILY_TRUE_PEAK_AVX
        if (cpuHasAvx)
        {
            j = count & ~7;
            const float v = avxPeak (line + 31, j, taps.data());
            if (v > highest)
                highest = v;
        }
 #endif
        for (; j < count; j += 4)
        {
            __m128 y0 = _mm_setzero_ps(), y1 = _mm_setzero_ps(), y2 = _mm_setzero_ps(), y3 = _mm_setzero_ps();
            const float* newest = line + 31 + j; // newest[s - m] is sample j + s, m steps back
            for (int m = 0; m < 32; ++m)
            {
                const __m128 t = _mm_loadu_ps (taps.data() + 4 * m);
                y0 = _mm_add_ps (y0, _mm_mul_ps (t, _mm_set1_ps (newest[0 - m])));
                y1 = _mm_add_ps (y1, _mm_mul_ps (t, _mm_set1_ps (newest[1 - m])));
                y2 = _mm_add_ps (y2, _mm_mul_ps (t, _mm_set1_ps (newest[2 - m])));
                y3 = _mm_add_ps (y3, _mm_mul_ps (t, _mm_set1_ps (newest[3 - m])));
            }
            // max (candidate, peak) keeps peak when the candidate is NaN.
            peak = _mm_max_ps (_mm_andnot_ps (signMask, y0), peak);
            peak = _mm_max_ps (_mm_andnot_ps (signMask, y1), peak);
            peak = _mm_max_ps (_mm_andnot_ps (signMask, y2), peak);
            peak = _mm_max_ps (_mm_andnot_ps (signMask, y3), peak);
            peak = _mm_max_ps (_mm_andnot_ps (signMask, _mm_loadu_ps (newest)), peak);
        }

        // The ring ends where a sample-by-sample push would have left it.
        const int kept = std::min (count, 32);
        position = (position + count - kept) & 31;
        for (int i = count - kept; i < count; ++i)
        {
            position = (position + 1) & 31;
            history[(size_t) position] = line[31 + i];
        }
        done += count;
    }

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peak);
    for (float v : lanes)
        if (v > highest)
            highest = v;
#endif

    for (; done < n; ++done)
    {
        const float v = push (x[done]);
        if (v > highest)
            highest = v;
    }
    return highest;
}
}
