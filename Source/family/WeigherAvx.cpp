/*
 * Builds the four-lane kernel behind Weigher::powerOfPair: one AVX register holds both channels of
 * the first weigher and both of the second. Each lane carries its channel's shelf and high-pass
 * states through every sample. The kernel loads coefficients and states from both weighers, runs
 * all samples, writes the states back and adds each lane's squared sum into sums. The CPU check is
 * made once. Where this build cannot emit AVX, avxAvailable() is false and pairAvx forwards to
 * pairPortable.
 */
#include "Weigher.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
 #include <immintrin.h>
 #define FAMILY_WEIGHER_AVX 1
#endif

namespace family::weigherKernels
{
#if FAMILY_WEIGHER_AVX
namespace
{
// Asked once as the library loads, never on the audio thread.
const bool cpuHasAvx = [] {
    // __builtin_cpu_init comes first because this initialiser runs during static initialisation,
    // before CPU detection is otherwise sure to be ready.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
}

bool avxAvailable() noexcept { return cpuHasAvx; }

// Only this kernel is built for AVX, and only AVX: without FMA the
// compiler cannot fuse a multiply and an add, so every lane rounds
// exactly as the SSE2 kernel does. (A function attribute, which GCC and
// clang both honour; clang ignores GCC's target pragma.)
__attribute__ ((target ("avx"))) void pairAvx (Weigher& first, const Run* firstRuns, int firstRunCount,
                                               Weigher& second, const float* const secondChannels[2], double sums[4]) noexcept
{
    // Lanes: first left, first right, second left, second right.
    const auto& fc = first.shelf;
    const auto& fp = first.highPass;
    const auto& sc = second.shelf;
    const auto& sp = second.highPass;
    // A weigher's two channels share one design, so each coefficient fills two lanes: lanes 0 and
    // 1 from the first weigher, lanes 2 and 3 from the second.
    const __m256d sb0 = _mm256_setr_pd (fc.b0, fc.b0, sc.b0, sc.b0), sb1 = _mm256_setr_pd (fc.b1, fc.b1, sc.b1, sc.b1),
                  sb2 = _mm256_setr_pd (fc.b2, fc.b2, sc.b2, sc.b2), sa1 = _mm256_setr_pd (fc.a1, fc.a1, sc.a1, sc.a1),
                  sa2 = _mm256_setr_pd (fc.a2, fc.a2, sc.a2, sc.a2);
    const __m256d hb0 = _mm256_setr_pd (fp.b0, fp.b0, sp.b0, sp.b0), hb1 = _mm256_setr_pd (fp.b1, fp.b1, sp.b1, sp.b1),
                  hb2 = _mm256_setr_pd (fp.b2, fp.b2, sp.b2, sp.b2), ha1 = _mm256_setr_pd (fp.a1, fp.a1, sp.a1, sp.a1),
                  ha2 = _mm256_setr_pd (fp.a2, fp.a2, sp.a2, sp.a2);

    const auto& fs = first.shelf.state;
    const auto& fh = first.highPass.state;
    const auto& ss = second.shelf.state;
    const auto& sh = second.highPass.state;
    __m256d s1 = _mm256_setr_pd (fs[0][0], fs[1][0], ss[0][0], ss[1][0]);
    __m256d s2 = _mm256_setr_pd (fs[0][1], fs[1][1], ss[0][1], ss[1][1]);
    __m256d h1 = _mm256_setr_pd (fh[0][0], fh[1][0], sh[0][0], sh[1][0]);
    __m256d h2 = _mm256_setr_pd (fh[0][1], fh[1][1], sh[0][1], sh[1][1]);
    __m256d total = _mm256_setzero_pd();

    const float* secondLeft = secondChannels[0];
    const float* secondRight = secondChannels[1];
    for (int r = 0; r < firstRunCount; ++r)
    {
        const auto* left = firstRuns[r].channel[0];
        const auto* right = firstRuns[r].channel[1];
        const int length = firstRuns[r].length;
        for (int i = 0; i < length; ++i)
        {
            // _mm_set_ps lists lanes high to low, so lane 0 is the first weigher's left sample.
            // Widening float to double is exact, as in the scalar cast.
            const __m256d x = _mm256_cvtps_pd (_mm_set_ps (secondRight[i], secondLeft[i], right[i], left[i]));
            // The operations of the SSE2 kernel, in its order.
            const __m256d y = _mm256_add_pd (_mm256_mul_pd (sb0, x), s1);
            s1 = _mm256_sub_pd (_mm256_add_pd (_mm256_mul_pd (sb1, x), s2), _mm256_mul_pd (sa1, y));
            s2 = _mm256_sub_pd (_mm256_mul_pd (sb2, x), _mm256_mul_pd (sa2, y));
            const __m256d z = _mm256_add_pd (_mm256_mul_pd (hb0, y), h1);
            h1 = _mm256_sub_pd (_mm256_add_pd (_mm256_mul_pd (hb1, y), h2), _mm256_mul_pd (ha1, z));
            h2 = _mm256_sub_pd (_mm256_mul_pd (hb2, y), _mm256_mul_pd (ha2, z));
            total = _mm256_add_pd (total, _mm256_mul_pd (z, z));
        }
        // The second block is one stretch, so its pointers advance by each run's length to stay
        // level with the first weigher's samples.
        secondLeft += length;
        secondRight += length;
    }

    alignas (32) double out[4][4];
    _mm256_store_pd (out[0], s1);
    _mm256_store_pd (out[1], s2);
    _mm256_store_pd (out[2], h1);
    _mm256_store_pd (out[3], h2);
    // out[s] holds state s across the lanes (0 and 1 shelf, 2 and 3 high-pass); lane ch is the
    // first weigher's channel ch and lane 2 + ch the second's.
    for (int s = 0; s < 2; ++s)
        for (int ch = 0; ch < 2; ++ch)
        {
            first.shelf.state[ch][s] = out[s][ch];
            second.shelf.state[ch][s] = out[s][2 + ch];
            first.highPass.state[ch][s] = out[2 + s][ch];
            second.highPass.state[ch][s] = out[2 + s][2 + ch];
        }
    alignas (32) double lanes[4];
    _mm256_store_pd (lanes, total);
    for (int k = 0; k < 4; ++k)
        sums[k] += lanes[k];
}
#else
bool avxAvailable() noexcept
{
    return false;
}

void pairAvx (Weigher& first, const Run* firstRuns, int firstRunCount,
              Weigher& second, const float* const secondChannels[2], double sums[4]) noexcept
{
    pairPortable (first, firstRuns, firstRunCount, second, secondChannels, sums);
}
#endif
}
