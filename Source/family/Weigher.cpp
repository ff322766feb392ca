/*
 * Computes the mean square of one or two channels after two cascaded biquads, a high shelf and
 * then a high-pass. design() recomputes their coefficients only when the rate changes. Each biquad
 * keeps per-channel state that carries over between calls, so successive blocks filter as one
 * continuous signal until reset(). power() runs a mono loop or weighStereo, which uses SSE2 where
 * it is compiled in. powerOfPair picks a kernel at run time. finish() turns every sum into a mean
 * and clears the states when that mean is not finite.
 */
#include "Weigher.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 // With SSE2 or MSVC's x86-64 target, weighStereo uses the two-lane path; otherwise it uses the
 // scalar loop, which runs the same operations channel by channel.
 #define FAMILY_WEIGHER_SSE2 1
#endif

namespace family
{
namespace
{
// One sample through one biquad for channel ch in transposed direct form. y uses only the old
// s[0], and both states are then rebuilt from x and y. Before design, b0 = 1 and the rest are 0,
// so y equals x and the states stay zero.
inline double step (Weigher::Stage& stage, int ch, double x) noexcept
{
    auto& s = stage.state[ch];
    const double y = stage.b0 * x + s[0];
    s[0] = (stage.b1 * x + s[1]) - stage.a1 * y;
    s[1] = stage.b2 * x - stage.a2 * y;
    return y;
}

// Both channels run in one loop: their recursions are independent,
// so the processor overlaps them instead of waiting on each one.
void weighStereo (Weigher& w, const Weigher::Run* runs, int runCount, double& sumLeft, double& sumRight) noexcept
{
    auto& shelf = w.shelf;
    auto& highPass = w.highPass;
#if FAMILY_WEIGHER_SSE2
    // Left and right share one register: the same operations in the
    // same order as one channel at a time, half the instructions.
    const auto coefficient = [] (double v) { return _mm_set1_pd (v); };
    const __m128d sb0 = coefficient (shelf.b0), sb1 = coefficient (shelf.b1), sb2 = coefficient (shelf.b2),
                  sa1 = coefficient (shelf.a1), sa2 = coefficient (shelf.a2);
    const __m128d hb0 = coefficient (highPass.b0), hb1 = coefficient (highPass.b1), hb2 = coefficient (highPass.b2),
                  ha1 = coefficient (highPass.a1), ha2 = coefficient (highPass.a2);
    // _mm_set_pd takes the high lane first, so lane 0 holds channel 0 and lane 1 holds channel 1,
    // the order store() unpacks below.
    __m128d s1 = _mm_set_pd (shelf.state[1][0], shelf.state[0][0]);
    __m128d s2 = _mm_set_pd (shelf.state[1][1], shelf.state[0][1]);
    __m128d h1 = _mm_set_pd (highPass.state[1][0], highPass.state[0][0]);
    __m128d h2 = _mm_set_pd (highPass.state[1][1], highPass.state[0][1]);
    __m128d sums = _mm_setzero_pd();

    for (int r = 0; r < runCount; ++r)
    {
        const auto* left = runs[r].channel[0];
        const auto* right = runs[r].channel[1];
        for (int i = 0; i < runs[r].length; ++i)
        {
            const __m128d x = _mm_set_pd ((double) right[i], (double) left[i]);
            // (b1 x + s2) - a1 y: the same sum, with the feedback term
            // last so the recursion waits on one multiply and one add.
            const __m128d y = _mm_add_pd (_mm_mul_pd (sb0, x), s1);
            s1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (sb1, x), s2), _mm_mul_pd (sa1, y));
            s2 = _mm_sub_pd (_mm_mul_pd (sb2, x), _mm_mul_pd (sa2, y));
            const __m128d z = _mm_add_pd (_mm_mul_pd (hb0, y), h1);
            h1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (hb1, y), h2), _mm_mul_pd (ha1, z));
            h2 = _mm_sub_pd (_mm_mul_pd (hb2, y), _mm_mul_pd (ha2, z));
            sums = _mm_add_pd (sums, _mm_mul_pd (z, z));
        }
    }

    alignas (16) double lanes[2];
    const auto store = [&lanes] (__m128d v, double& l, double& r) { _mm_store_pd (lanes, v); l = lanes[0]; r = lanes[1]; };
    store (s1, shelf.state[0][0], shelf.state[1][0]);
    store (s2, shelf.state[0][1], shelf.state[1][1]);
    store (h1, highPass.state[0][0], highPass.state[1][0]);
    store (h2, highPass.state[0][1], highPass.state[1][1]);
    // The sums are written, not added, just as the scalar branch zeroes them first; callers that
    // accumulate add the outputs themselves.
    store (sums, sumLeft, sumRight);
#else
    sumLeft = sumRight = 0.0;
    for (int r = 0; r < runCount; ++r)
    {
        const auto* left = runs[r].channel[0];
        const auto* right = runs[r].channel[1];
        for (int i = 0; i < runs[r].length; ++i)
        {
            const double l = step (highPass, 0, step (shelf, 0, left[i]));
            const double rightOut = step (highPass, 1, step (shelf, 1, right[i]));
            sumLeft += l * l;
            sumRight += rightOut * rightOut;
        }
    }
#endif
}

// The mean square from the summed squares; a non-finite one would
// otherwise live on in the recursive states for good, so they start
// afresh instead.
double finish (Weigher& w, double sum, int n, int channels) noexcept
{
    // Stereo divides by 2n. A 480-frame stereo block divides its squares by 960. More than two
    // channels still divides by two, because only the first two are filtered.
    const double result = sum / (static_cast<double> (n) * (channels > 1 ? 2.0 : 1.0));
    if (! std::isfinite (result))
        w.reset();
    return result;
}
}

//==========================================================================
void Weigher::design (double rate) noexcept
{
    if (rate == designRate) // false when either is NaN
        return;
    designRate = rate;

    // High shelf, +4 dB above about 1.7 kHz (cookbook form).
    {
        const double w = 10568.157151291465 / rate;
        const double c = std::cos (w), s = std::sin (w);
        const double A = 1.258914095721333;
        const double alpha = s / 1.41435048;
        const double k = 2.2440268231207336 * alpha;
        const double a0 = (A + 1.0) - (A - 1.0) * c + k;
        shelf.b0 = A * ((A + 1.0) + (A - 1.0) * c + k) / a0;
        shelf.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
        shelf.b2 = A * ((A + 1.0) + (A - 1.0) * c - k) / a0;
        shelf.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
        shelf.a2 = ((A + 1.0) - (A - 1.0) * c - k) / a0;
    }
    // High-pass at about 38 Hz.
    {
        const double w = 239.61222478638788 / rate;
        const double c = std::cos (w), s = std::sin (w);
        const double alpha = s / 1.00065408;
        const double a0 = 1.0 + alpha;
        highPass.b0 = (1.0 + c) / (2.0 * a0);
        highPass.b1 = -(1.0 + c) / a0;
        // The numerator is symmetric with b1 = -2 b0, so b0 + b1 + b2 = 0 and a constant input
        // decays to zero output.
        highPass.b2 = highPass.b0;
        highPass.a1 = -2.0 * c / a0;
        highPass.a2 = (1.0 - alpha) / a0;
    }
}

double Weigher::power (const juce::AudioBuffer<float>& buffer, double rate) noexcept
{
    const int channels = buffer.getNumChannels();
    // With no channels both pointers are null; power() never reads them, because it returns 0 for
    // channels < 1.
    const Run run { { channels > 0 ? buffer.getReadPointer (0) : nullptr,
                      channels > 1 ? buffer.getReadPointer (1) : nullptr },
                    buffer.getNumSamples() };
    return power (&run, 1, channels, rate);
}

double Weigher::power (const Run* runs, int runCount, int channels, double rate) noexcept
{
    int n = 0;
    for (int r = 0; r < runCount; ++r)
        n += runs[r].length;
    // An empty block or no channels returns 0 before design(), leaving both coefficients and
    // states untouched.
    if (channels < 1 || n < 1)
        return 0.0;

    design (rate);

    double sum = 0.0;
    if (channels >= 2)
    {
        double sumLeft = 0.0, sumRight = 0.0;
        weighStereo (*this, runs, runCount, sumLeft, sumRight);
        sum = sumLeft + sumRight;
    }
    else
    {
        for (int r = 0; r < runCount; ++r)
        {
            const auto* samples = runs[r].channel[0];
            for (int i = 0; i < runs[r].length; ++i)
            {
                const double y = step (highPass, 0, step (shelf, 0, samples[i]));
                sum += y * y;
            }
        }
    }

    return finish (*this, sum, n, channels);
}

void Weigher::reset() noexcept
{
    // Zeroes s1 and s2 of both channels in both stages; designRate stays, so the next call at the
    // same rate does not redesign.
    for (auto* stage : { &shelf, &highPass })
        for (auto& channel : stage->state)
            channel[0] = channel[1] = 0.0;
}

void Weigher::powerOfPair (Weigher& first, const Run* firstRuns, int firstRunCount,
                           Weigher& second, const float* const secondChannels[2],
                           double rate, double& firstPower, double& secondPower) noexcept
{
    // Only the first weigher's runs set the length; each of the second's channel pointers must
    // hold that many samples in one stretch.
    int n = 0;
    for (int r = 0; r < firstRunCount; ++r)
        n += firstRuns[r].length;
    if (n < 1)
    {
        firstPower = secondPower = 0.0;
        return;
    }

    first.design (rate);
    second.design (rate);

    // Zeroed because both kernels add into sums rather than overwrite them.
    double sums[4] {};
    if (weigherKernels::avxAvailable())
        weigherKernels::pairAvx (first, firstRuns, firstRunCount, second, secondChannels, sums);
    else
        weigherKernels::pairPortable (first, firstRuns, firstRunCount, second, secondChannels, sums);

    // Each weigher's two channels are summed before finish(), so a non-finite result resets only
    // the weigher it came from.
    firstPower = finish (first, sums[0] + sums[1], n, 2);
    secondPower = finish (second, sums[2] + sums[3], n, 2);
}

void weigherKernels::pairPortable (Weigher& first, const Run* firstRuns, int firstRunCount,
                                   Weigher& second, const float* const secondChannels[2], double sums[4]) noexcept
{
    int n = 0;
    for (int r = 0; r < firstRunCount; ++r)
        n += firstRuns[r].length;
    const Run secondRun { { secondChannels[0], secondChannels[1] }, n };

    double l = 0.0, r = 0.0;
    // weighStereo overwrites l and r, so they can be reused for the second weigher.
    weighStereo (first, firstRuns, firstRunCount, l, r);
    sums[0] += l;
    sums[1] += r;
    weighStereo (second, &secondRun, 1, l, r);
    sums[2] += l;
    sums[3] += r;
}
}
