/*
 * Finds a stream's true peak by evaluating every sample's fractional phases with a table of
 * Kaiser-windowed sinc taps. The table is built once. framePeaks scores a run of frames, skipping
 * full interpolation wherever a cheap bound shows that it cannot beat a given floor.
 * TruePeak16xMeter feeds framePeaks in batches from a history that keeps reach - 1 past samples
 * and reach samples of lookahead, and keeps the running largest. peak() finishes on a copy, so the
 * meter can be read and then fed again.
 */
#include "TruePeak16x.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
 #define RENDER_TRUE_PEAK_AVX 1
#endif

namespace lirovan::render
{
    namespace truePeak16x
    {
        namespace
        {
            constexpr int taps = 2 * reach;

            // Sums the power series of ((x/2)^k / k!)^2 over 50 terms, with each term built from
            // the one before it.
            double besselI0 (double x)
            {
                double sum = 1.0, term = 1.0;
                for (int k = 1; k < 50; ++k)
                {
                    term *= (x / (2.0 * k)) * (x / (2.0 * k));
                    sum += term;
                }
                return sum;
            }

            // tap j of phase p weighs x[i - reach + 1 + j] for the point i + p/16.
            struct Table
            {
                // Indexed [tap][phase], so one row holds a single input sample's weight for every
                // phase, as the vector loads need.
                alignas (64) std::array<std::array<float, factor>, taps> tap {};
                std::array<float, taps> largestTap {}; // over the phases: weighs |x| in a frame's bound
                // Starts at 1 for phase 0, the sample itself, and rises to the largest sum of
                // |tap| over any phase.
                float bound = 1.0f;

                Table()
                {
                    constexpr double pi = 3.14159265358979323846;
                    constexpr double beta = 7.0;
                    const double i0Beta = besselI0 (beta);
                    // Phase 0 weighs only the sample at x[i], so it reads back exactly.
                    tap[reach - 1][0] = 1.0f; // the sample itself
                    for (int p = 1; p < factor; ++p)
                    {
                        double h[taps], sum = 0.0;
                        for (int j = 0; j < taps; ++j)
                        {
                            // t is the distance from the interpolated point to tap j in samples,
                            // and is never whole for p >= 1, so the sinc never divides by zero.
                            const double t = (double) p / factor - (double) (j - reach + 1);
                            const double edge = t / (double) reach;
                            const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - edge * edge))) / i0Beta;
                            h[j] = std::sin (pi * t) / (pi * t) * window;
                            sum += h[j];
                        }
                        // Unity gain at DC for every phase.
                        double magnitude = 0.0;
                        for (int j = 0; j < taps; ++j)
                        {
                            // Dividing by the sum gives every phase unity gain at DC.
                            tap[(size_t) j][(size_t) p] = (float) (h[j] / sum);
                            magnitude += std::abs (h[j] / sum);
                        }
                        // The factor 1.0001 widens the bound so float rounding cannot push a real
                        // result past it.
                        bound = std::max (bound, (float) magnitude * 1.0001f);
                    }
                    for (int j = 0; j < taps; ++j)
                        for (int p = 0; p < factor; ++p)
                            largestTap[(size_t) j] = std::max (largestTap[(size_t) j], std::abs (tap[(size_t) j][(size_t) p]) * 1.0001f);
                }
            };

            const Table& table()
            {
                // A function-local static is built once and is thread-safe to initialise, so each
                // meter shares one table.
                static const Table t;
                return t;
            }

#if RENDER_TRUE_PEAK_AVX
            // Checked at run time, so the AVX path runs only on CPUs that report AVX.
            const bool cpuHasAvx = [] {
                __builtin_cpu_init();
                return __builtin_cpu_supports ("avx") != 0;
            }();

            // The sixteen phases in two registers of eight.
            __attribute__ ((target ("avx"))) float framePeakAvx (const float* x, const Table& t) noexcept
            {
                __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
                // first[j] lines up with tap j, running from reach - 1 samples before x to reach
                // samples after it.
                const float* first = x - reach + 1;
                for (int j = 0; j < taps; ++j)
                {
                    const __m256 v = _mm256_broadcast_ss (first + j);
                    low = _mm256_add_ps (low, _mm256_mul_ps (v, _mm256_load_ps (t.tap[(size_t) j].data())));
                    high = _mm256_add_ps (high, _mm256_mul_ps (v, _mm256_load_ps (t.tap[(size_t) j].data() + 8)));
                }
                const __m256 signMask = _mm256_set1_ps (-0.0f);
                // Clearing the sign bit with andnot takes |value| for every lane.
                const __m256 m = _mm256_max_ps (_mm256_andnot_ps (signMask, low), _mm256_andnot_ps (signMask, high));
                alignas (32) float lanes[8];
                _mm256_store_ps (lanes, m);
                // Clears the upper register halves before returning to code that may use SSE.
                _mm256_zeroupper();
                float peak = 0.0f;
                for (float v : lanes)
                    peak = std::max (peak, v);
                return peak;
            }
#endif

            float framePeak (const float* x, const Table& t) noexcept
            {
#if RENDER_TRUE_PEAK_AVX
                if (cpuHasAvx)
                    return framePeakAvx (x, t);
#endif
                // The scalar path gives the same sums without AVX.
                float acc[factor] {};
                const float* first = x - reach + 1;
                for (int j = 0; j < taps; ++j)
                {
                    const float v = first[j];
                    const auto& row = t.tap[(size_t) j];
                    for (int p = 0; p < factor; ++p)
                        acc[p] += v * row[(size_t) p];
                }
                float peak = 0.0f;
                for (int p = 0; p < factor; ++p)
                    peak = std::max (peak, std::abs (acc[p]));
                return peak;
            }
        }

        float boundFactor() noexcept
        {
            return table().bound;
        }

        float framePeaks (const float* x, int count, float floor, float* peaks) noexcept
        {
            const auto& t = table();
            float largest = 0.0f;
            for (int group = 0; group < count; group += factor)
            {
                const int end = std::min (count, group + factor);
                float near = 0.0f;
                // near spans every sample that any frame of the group reads, reach - 1 before the
                // first and reach after the last.
                for (int i = group - reach + 1; i < end + reach; ++i)
                    near = std::max (near, std::abs (x[i]));

                // If even the loosest bound cannot exceed floor, no interpolated point in the
                // group can raise the running largest, so |x| is used in place of the true peak.
                if (near * t.bound <= floor)
                {
                    for (int i = group; i < end; ++i)
                        peaks[i] = std::abs (x[i]);
                }
                else
                {
                    // A bound per frame: the taps' largest weights on |x|.
                    float magnitude[factor + taps];
                    // end - group + taps - 1 inputs cover a group of up to factor frames.
                    for (int k = 0; k < end - group + taps - 1; ++k)
                        magnitude[k] = std::abs (x[group - reach + 1 + k]);
                    float bound[factor] {};
                    for (int j = 0; j < taps; ++j)
                        for (int i = 0; i < factor; ++i)
                            bound[i] += t.largestTap[(size_t) j] * magnitude[i + j];
                    for (int i = group; i < end; ++i)
                        peaks[i] = bound[i - group] <= floor ? std::abs (x[i]) : framePeak (x + i, t);
                }
                for (int i = group; i < end; ++i)
                    largest = std::max (largest, peaks[i]);
            }
            return largest;
        }
    }

    // The history starts with reach - 1 zeros, which stand for silence before the stream begins.
    TruePeak16xMeter::TruePeak16xMeter() : history ((size_t) truePeak16x::reach - 1, 0.0f)
    {
    }

    void TruePeak16xMeter::add (const float* samples, int count)
    {
        using namespace truePeak16x;
        history.insert (history.end(), samples, samples + count);
        // Once the history has settled at 2 * reach - 1 samples, adding n samples gives n frames,
        // so blocks under 4096 are gathered first.
        const int frames = (int) history.size() - (reach - 1) - reach;
        if (frames < 4096 && count > 0)
            return; // gathers small blocks first
        scratch.resize ((size_t) frames);
        // The running largest serves as the floor, so only frames that could beat it are fully
        // interpolated.
        largest = std::max (largest, framePeaks (history.data() + reach - 1, frames, largest, scratch.data()));
        // Keeps the reach - 1 samples before the next frame and the reach frames still waiting for
        // their lookahead.
        history.erase (history.begin(), history.begin() + frames);
    }

    float TruePeak16xMeter::peak() const
    {
        using namespace truePeak16x;
        // The last frames, and the ringing after them into the silence that follows.
        auto tail = history;
        // Zero padding gives the last held frames their lookahead and scores points in the
        // silence, where the filter rings after the stream ends.
        tail.resize (tail.size() + 2 * reach, 0.0f);
        const int frames = (int) tail.size() - (reach - 1) - reach;
        std::vector<float> peaks ((size_t) frames);
        return std::max (largest, framePeaks (tail.data() + reach - 1, frames, largest, peaks.data()));
    }
}
