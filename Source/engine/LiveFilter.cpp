#include "LiveFilter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace lirovan
{

namespace
{
    // Real transforms of twice each level's block, planned once per process
    // under the planner lock the 4096-point ones use.
    struct BlockPlans
    {
        fftwf_plan forward = nullptr, inverse = nullptr;

        explicit BlockPlans (int n)
        {
            auto time = RealTransform::allocateReal ((size_t) n);
            auto bins = RealTransform::allocateComplex ((size_t) n / 2 + 1);
            auto* f = reinterpret_cast<fftwf_complex*> (bins.get());
            forward = fftwf_plan_dft_r2c_1d (n, time.get(), f, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
            inverse = fftwf_plan_dft_c2r_1d (n, f, time.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
            if (forward == nullptr || inverse == nullptr)
                throw std::bad_alloc();
        }
    };

    const BlockPlans& shortPlans()
    {
        const std::lock_guard<std::mutex> guard (RealTransform::plannerLock());
        static const BlockPlans plans (128);
        return plans;
    }

    const BlockPlans& longPlans()
    {
        const std::lock_guard<std::mutex> guard (RealTransform::plannerLock());
        static const BlockPlans plans (2048);
        return plans;
    }

    // The designs on the finer grid above 96 kHz.
    const BlockPlans& finerDesignPlans()
    {
        const std::lock_guard<std::mutex> guard (RealTransform::plannerLock());
        static const BlockPlans plans (LiveFilter::maxLength);
        return plans;
    }

    const BlockPlans& plansOf (const void* p) { return *static_cast<const BlockPlans*> (p); }

    constexpr float floorGain = 1.0e-6f;  // -120 dB
    constexpr float ceilingGain = 100.0f; // +40 dB

    // Where the processor has AVX2, the hot loops run twice as wide. Without
    // FMA: the same products and sums in the same order, so the output is
    // the same to the bit on every machine. Not under a sanitizer: the
    // version is chosen while the program is being loaded, before the
    // sanitizer's run-time is up, and the chooser's instrumented code crashes.
#if defined(__GNUC__) && defined(__x86_64__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__) \
    && ! defined(__SANITIZE_ADDRESS__)
 #define LIROVAN_WIDE_LOOP __attribute__ ((target_clones ("avx2", "default")))
#else
 #define LIROVAN_WIDE_LOOP
#endif

    // Eight floats as one value: AVX registers in the AVX2 version, pairs of
    // SSE ones otherwise.
    typedef float Vec __attribute__ ((vector_size (32)));
    typedef int IntVec __attribute__ ((vector_size (32)));

    // Unaligned loads and stores by reference: a function taking or
    // returning a Vec by value would pass it differently in each version.
#define LIROVAN_LOAD(v, p) std::memcpy (&(v), (p), sizeof (Vec))
#define LIROVAN_STORE(p, v) std::memcpy ((p), &(v), sizeof (Vec))

    // acc = sum over p of h_p x_p for one filter or two (h1 may be null),
    // over `bins` complex values (a multiple of eight) held as separate real
    // and imaginary parts; eight bins at a time through every partition,
    // the sums held in registers and each input loaded once for both.
    LIROVAN_WIDE_LOOP
    void multiplyAccumulate (float* ar0, float* ai0, const float* hr0, const float* hi0,
                             float* ar1, float* ai1, const float* hr1, const float* hi1, int partitionStride,
                             const float* const* xr, const float* const* xi, int partitions, int bins) noexcept
    {
        for (int b = 0; b < bins; b += 8)
        {
            Vec re0 {}, im0 {}, re1 {}, im1 {};
            for (int p = 0; p < partitions; ++p)
            {
                const int at = p * partitionStride + b;
                Vec a, c, u, v;
                LIROVAN_LOAD (u, xr[p] + b);
                LIROVAN_LOAD (v, xi[p] + b);
                LIROVAN_LOAD (a, hr0 + at);
                LIROVAN_LOAD (c, hi0 + at);
                re0 += a * u - c * v;
                im0 += a * v + c * u;
                if (hr1 != nullptr)
                {
                    LIROVAN_LOAD (a, hr1 + at);
                    LIROVAN_LOAD (c, hi1 + at);
                    re1 += a * u - c * v;
                    im1 += a * v + c * u;
                }
            }
            LIROVAN_STORE (ar0 + b, re0);
            LIROVAN_STORE (ai0 + b, im0);
            if (hr1 != nullptr)
            {
                LIROVAN_STORE (ar1 + b, re1);
                LIROVAN_STORE (ai1 + b, im1);
            }
        }
    }

    // x = ln x for n values (a multiple of eight), each positive and normal:
    // the exponent, and a series in (m - 1) / (m + 1) for the mantissa m
    // taken to sqrt(1/2)..sqrt(2), within a few units in the last place.
    LIROVAN_WIDE_LOOP
    void logInPlace (float* x, int n) noexcept
    {
        for (int i = 0; i < n; i += 8)
        {
            Vec v;
            LIROVAN_LOAD (v, x + i);
            const IntVec bits = (IntVec) v;
            IntVec e = ((bits >> 23) & 0xff) - 127;
            Vec m = (Vec) ((bits & 0x007fffff) | 0x3f800000);
            const IntVec high = m > 1.41421356f;
            m = high ? m * 0.5f : m;
            e -= high; // true is -1
            const Vec t = (m - 1.0f) / (m + 1.0f);
            const Vec t2 = t * t;
            const Vec series = 2.0f * t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f)))));
            const Vec r = __builtin_convertvector(e, Vec) * 0.693147180559945f + series;
            LIROVAN_STORE (x + i, r);
        }
    }

    // (re, im) = exp (re) (cos im, sin im) for n values (a multiple of
    // eight), re within +-80. The exponential as a power of two (the
    // engine's polynomial); sine and cosine on the phase reduced to
    // -pi/4..pi/4 in two steps, then put in their quadrant.
    LIROVAN_WIDE_LOOP
    void polarInPlace (float* re, float* im, int n) noexcept
    {
        for (int i = 0; i < n; i += 8)
        {
            Vec x, phase;
            LIROVAN_LOAD (x, re + i);
            LIROVAN_LOAD (phase, im + i);

            const Vec y = x * 1.44269504088896f;
            const IntVec whole = __builtin_convertvector(y + (y >= 0.0f ? 0.5f : -0.5f), IntVec);
            const Vec f = y - __builtin_convertvector(whole, Vec);
            Vec p = 1.535336188319500e-4f * f + 1.339887440266574e-3f;
            p = p * f + 9.618437357674640e-3f;
            p = p * f + 5.550332471162809e-2f;
            p = p * f + 2.402264791363012e-1f;
            p = p * f + 6.931472028550421e-1f;
            const Vec magnitude = (1.0f + p * f) * (Vec) ((whole + 127) << 23);

            const Vec q = phase * 0.636619772367581f;
            const IntVec quadrant = __builtin_convertvector(q + (q >= 0.0f ? 0.5f : -0.5f), IntVec);
            const Vec j = __builtin_convertvector(quadrant, Vec);
            const Vec r = (phase - j * 1.5707963705062866f) - j * -4.371139000186243e-8f;
            const Vec r2 = r * r;
            const Vec sine = r + r * r2 * (-1.0f / 6.0f + r2 * (1.0f / 120.0f + r2 * (-1.0f / 5040.0f + r2 * (1.0f / 362880.0f))));
            const Vec cosine = 1.0f + r2 * (-0.5f + r2 * (1.0f / 24.0f + r2 * (-1.0f / 720.0f + r2 * (1.0f / 40320.0f))));
            const IntVec swap = (quadrant & 1) != 0;
            const Vec s = swap ? cosine : sine;
            const Vec c = swap ? sine : cosine;
            const Vec sinOut = (quadrant & 2) != 0 ? -s : s;
            const Vec cosOut = ((quadrant + 1) & 2) != 0 ? -c : c;

            const Vec a = magnitude * cosOut, b = magnitude * sinOut;
            LIROVAN_STORE (re + i, a);
            LIROVAN_STORE (im + i, b);
        }
    }

    constexpr int shortBlock = 64, longBlock = 1024;
    constexpr int headStep = 8;
    constexpr int maxPartitions = LiveFilter::maxLength / longBlock - 1;
    constexpr int baseDesignStages = 5;

    // The engine's bins blended onto a finer grid take the bins this far on
    // either side: the window's squared spectrum falls as the fourth power
    // of the distance, to -52 dB of its peak here.
    constexpr int blendRadius = 10;
    constexpr int blendTaps = 2 * blendRadius + 1;
    constexpr int blendRows = (RealTransform::numBins + 7) / 8 * 8;

    int roundUpToEight (int n) { return (n + 7) / 8 * 8; }

    // The power, in a steady tone `delta` bins away from a bin, that a
    // frame of the engine's square-root Hann window lets into that bin.
    double windowPower (double delta)
    {
        constexpr int n = RealTransform::size;
        const auto rotation = std::polar (1.0, -2.0 * M_PI * delta / n);
        std::complex<double> phasor (1.0, 0.0), sum {};
        for (int i = 0; i < n; ++i, phasor *= rotation)
            sum += std::sqrt (0.5 - 0.5 * std::cos (2.0 * M_PI * i / n)) * phasor;
        return std::norm (sum);
    }

    // For each of `finer` points from one bin to the next, the weights of
    // the bins within the radius; they add up to one. A tone at such a
    // point comes out of the engine's frames with these bins' gains in
    // these proportions.
    std::vector<float> blendWeightsFor (int finer)
    {
        std::vector<float> weights ((size_t) (finer * blendTaps));
        for (int r = 0; r < finer; ++r)
        {
            std::vector<double> power (blendTaps);
            double total = 0.0;
            for (int t = 0; t < blendTaps; ++t)
                total += power[(size_t) t] = windowPower ((double) r / finer - (t - blendRadius));
            for (int t = 0; t < blendTaps; ++t)
                weights[(size_t) (r * blendTaps + t)] = (float) (power[(size_t) t] / total);
        }
        return weights;
    }

    // out[r][k] = sum over t of w[r][t] g[k + t - radius] for `finer` points
    // per bin, eight bins at a time, from `mirrored` (bin k at k + radius).
    // As the bin's gain plus weighted differences: gains that do not change
    // come out exactly as they went in.
    LIROVAN_WIDE_LOOP
    void blendRowsOf (const float* mirrored, const float* weights, int finer, float* out) noexcept
    {
        for (int k = 0; k < blendRows; k += 8)
        {
            Vec centre;
            LIROVAN_LOAD (centre, mirrored + blendRadius + k);
            Vec sums[LiveFilter::maxFiner] = {};
            for (int t = 0; t < blendTaps; ++t)
            {
                Vec x;
                LIROVAN_LOAD (x, mirrored + k + t);
                const Vec d = x - centre;
                for (int r = 0; r < finer; ++r)
                    sums[r] += weights[r * blendTaps + t] * d;
            }
            for (int r = 0; r < finer; ++r)
            {
                const Vec y = centre + sums[r];
                LIROVAN_STORE (out + r * blendRows + k, y);
            }
        }
    }
}

LiveFilter::LiveFilter()
    : designTime (RealTransform::allocateReal ((size_t) maxLength)),
      designSpectrum (RealTransform::allocateComplex ((size_t) maxLength / 2 + 1)),
      blockTime (RealTransform::allocateReal ((size_t) 2 * longBlock)),
      blockSpectrum (RealTransform::allocateComplex ((size_t) longBlock + 1))
{
    static_assert (headLength == shortBlock, "the head is the first short partition's worth of taps");
    // Taps 64..1023 in 64-sample partitions, 1024..4095 in 1024-sample ones.
    levels[0] = { shortBlock, longBlock / shortBlock - 1, shortBlock, shortBlock + 8, &shortPlans() };
    levels[1] = { longBlock, length / longBlock - 1, longBlock, longBlock + 8, &longPlans() };
    prepare (48000.0, 1, 512);
}

LiveFilter::~LiveFilter() = default;

void LiveFilter::prepare (double sampleRate, int newChannels, int)
{
    numChannels = std::clamp (newChannels, 1, maxChannels);

    // Up to 96 kHz the engine's bins as they are and 4096 taps; above, a
    // grid four times as fine, and as many taps as last as long as 4096 at
    // 96 kHz (a design as long as the grid, cut where it has died away).
    int longer = 1;
    while (longer < maxFiner && sampleRate > 96000.0 * longer)
        longer *= 2;
    finer = longer > 1 ? maxFiner : 1;
    firLength = longer * length;
    designLength = finer * length;
    designBins = designLength / 2 + 1;
    paddedDesignBins = roundUpToEight (designBins);
    // On the finer grid: the blend first, and the two stages that end in
    // an inverse transform take a tick for it of their own.
    gridStages = finer > 1 ? 1 : 0;
    splitStages = finer > 1 ? 2 : 0;
    designStages = baseDesignStages + gridStages + splitStages;
    levels[1].partitions = firLength / longBlock - 1;
    designPlans = finer > 1 ? &finerDesignPlans() : nullptr;
    blendWeights = finer > 1 ? blendWeightsFor (finer) : std::vector<float>();
    mirrored.assign ((size_t) (blendRows + 2 * blendRadius + 8), 1.0f);

    for (auto& f : filters)
    {
        f.head.assign ((size_t) headLength, 0.0f);
        for (size_t l = 0; l < levels.size(); ++l)
        {
            const auto size = (size_t) (levels[l].partitions * levels[l].paddedBins);
            f.levels[l].re.assign (size, 0.0f);
            f.levels[l].im.assign (size, 0.0f);
        }
    }
    for (auto& c : channels)
        for (size_t l = 0; l < levels.size(); ++l)
        {
            auto& s = c.levels[l];
            const auto size = (size_t) (levels[l].partitions * levels[l].paddedBins);
            s.history.assign ((size_t) (2 * levels[l].block), 0.0f);
            s.delayRe.assign (size, 0.0f);
            s.delayIm.assign (size, 0.0f);
            for (auto& o : s.out)
                o.assign ((size_t) levels[l].block, 0.0f);
        }

    pendingGains.assign ((size_t) numBins, 1.0f);
    designRe.assign ((size_t) paddedDesignBins, 1.0f);
    designIm.assign ((size_t) paddedDesignBins, 0.0f);
    blendedGains.assign ((size_t) (maxFiner * blendRows), 1.0f);
    accumulateRe.assign ((size_t) (2 * levels[1].paddedBins), 0.0f);
    accumulateIm.assign ((size_t) (2 * levels[1].paddedBins), 0.0f);
    activeOut.assign ((size_t) shortBlock, 0.0f);
    incomingOut.assign ((size_t) shortBlock, 0.0f);
    blendedHead.assign ((size_t) headLength, 0.0f);

    reset();
}

void LiveFilter::reset() noexcept
{
    for (auto& f : filters)
    {
        std::fill (f.head.begin(), f.head.end(), 0.0f);
        f.head[0] = 1.0f;
        for (auto& l : f.levels)
        {
            std::fill (l.re.begin(), l.re.end(), 0.0f);
            std::fill (l.im.begin(), l.im.end(), 0.0f);
        }
    }
    for (auto& c : channels)
        for (auto& s : c.levels)
        {
            std::fill (s.history.begin(), s.history.end(), 0.0f);
            std::fill (s.delayRe.begin(), s.delayRe.end(), 0.0f);
            std::fill (s.delayIm.begin(), s.delayIm.end(), 0.0f);
            s.newest = 0;
            for (auto& o : s.out)
                std::fill (o.begin(), o.end(), 0.0f);
        }
    active = 0;
    incoming = ready = designing = -1;
    designStage = 0;
    transformDue = false;
    crossfadePosition = 0;
    for (int l = 0; l < (int) levels.size(); ++l)
        position[(size_t) l] = startPosition (l);
    std::fill (pendingGains.begin(), pendingGains.end(), 1.0f); // what the identity follows
    pendingFresh = false;
    takeOverAtOnce = false;
    pauseTicks = 0;
    transformDue = false;
}

// The long blocks end half a hop after the short ones would reach a hop
// boundary: away from the block in which the engine runs its frame.
int LiveFilter::startPosition (int level) noexcept
{
    return level == 0 ? 0 : longBlock / 2;
}

int LiveFilter::startSamples() const noexcept
{
    return (startPause() + designStages) * shortBlock;
}

// On the finer grid the start's own block, which has just primed the long
// partitions, runs no design stage as well: the design begins a tick later.
int LiveFilter::startPause() const noexcept
{
    return finer > 1 ? 1 : 0;
}

void LiveFilter::clearHistory() noexcept
{
    for (auto& c : channels)
        for (auto& s : c.levels)
        {
            std::fill (s.history.begin(), s.history.end(), 0.0f);
            std::fill (s.delayRe.begin(), s.delayRe.end(), 0.0f);
            std::fill (s.delayIm.begin(), s.delayIm.end(), 0.0f);
            for (auto& o : s.out)
                std::fill (o.begin(), o.end(), 0.0f);
        }
}

bool LiveFilter::isSettled() const noexcept
{
    return ! pendingFresh && designStage == 0 && ready < 0 && incoming < 0;
}

namespace
{
    // NaN, infinities and negative gains fail, in one pass without branches.
    bool usable (const float* gains, int count) noexcept
    {
        if (gains == nullptr)
            return false;
        bool bad = false;
        for (int k = 0; k < count; ++k)
            bad |= ! (gains[k] >= 0.0f && gains[k] <= std::numeric_limits<float>::max());
        return ! bad;
    }
}

void LiveFilter::setTarget (const float* binGains) noexcept
{
    if (! usable (binGains, numBins))
        return;

    // The engine hands over the same gains again and again once its
    // correction has settled: nothing to design, nothing to fade.
    if (std::equal (binGains, binGains + numBins, pendingGains.begin()))
        return;

    std::copy (binGains, binGains + numBins, pendingGains.begin());
    pendingFresh = true;
}

void LiveFilter::setTargetImmediately (const float* binGains) noexcept
{
    if (! usable (binGains, numBins))
        return;
    std::copy (binGains, binGains + numBins, pendingGains.begin());
    pendingFresh = true;

    // Whatever was fading in or designing is dropped; the whole design runs
    // now, and the new filter's partitions redo the outputs of the blocks
    // under way.
    incoming = ready = -1;
    designStage = 0;
    takeOverAtOnce = false;
    pauseTicks = 0;
    transformDue = false;
    while (ready < 0)
        designStep();
    active = ready;
    ready = -1;

    for (int c = 0; c < numChannels; ++c)
    {
        convolve (0, channels[(size_t) c], &filters[(size_t) active], nullptr);
        convolve (1, channels[(size_t) c], &filters[(size_t) active], nullptr);
    }
}

void LiveFilter::startFrom (const float* const* history, int channelCount, int count, const float* binGains) noexcept
{
    // Nothing of the old audio is left to fade from: what was on its way in
    // is in force now, and a design cut short starts again.
    if (incoming >= 0)
        active = incoming;
    if (ready >= 0)
        active = ready;
    if (designing >= 0)
        pendingFresh = true;
    incoming = ready = designing = -1;
    designStage = 0;
    transformDue = false;
    crossfadePosition = 0;

    if (usable (binGains, numBins) && ! std::equal (binGains, binGains + numBins, pendingGains.begin()))
    {
        std::copy (binGains, binGains + numBins, pendingGains.begin());
        pendingFresh = true;
    }
    takeOverAtOnce = pendingFresh;
    pauseTicks = takeOverAtOnce ? startPause() : 0;

    count = std::max (count, 0);
    for (int l = 0; l < (int) levels.size(); ++l)
        position[(size_t) l] = (int) (((long long) startPosition (l) + count) % levels[(size_t) l].block);

    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channels[(size_t) c];
        // A channel not given hears what the first one did.
        const float* x = history != nullptr ? history[std::min (c, std::max (channelCount, 1) - 1)] : nullptr;
        for (int l = 0; l < (int) levels.size(); ++l)
        {
            prime (l, ch, x, x != nullptr ? count : 0);
            convolve (l, ch, &filters[(size_t) active], nullptr);
        }
    }
}

// One level's state as if, from a reset, the history had been fed: the
// history holds the last whole block and the part of the current one, the
// ring the spectra of the last whole blocks (each with the one before it).
void LiveFilter::prime (int level, Channel& ch, const float* x, int count) noexcept
{
    const auto& shape = levels[(size_t) level];
    auto& s = ch.levels[(size_t) level];
    const int block = shape.block;

    // The stream fed: the reset's place in its block (silence), then x.
    const long long start = startPosition (level);
    const long long total = start + count;
    const long long complete = total / block;
    // dest[i] = the stream's sample first + i, for n samples.
    const auto copyStream = [&] (long long first, int n, float* dest) {
        const auto from = (int) std::clamp<long long> (start - first, 0, n);
        const auto to = (int) std::clamp<long long> (total - first, from, n);
        std::fill (dest, dest + from, 0.0f);
        if (to > from)
            std::copy (x + (first + from - start), x + (first + to - start), dest + from);
        std::fill (dest + to, dest + n, 0.0f);
    };

    std::fill (s.delayRe.begin(), s.delayRe.end(), 0.0f);
    std::fill (s.delayIm.begin(), s.delayIm.end(), 0.0f);
    for (auto& o : s.out)
        std::fill (o.begin(), o.end(), 0.0f);

    // The newest whole block in slot 0, older ones down the ring.
    s.newest = 0;
    const auto& plans = plansOf (shape.plans);
    for (int m = 0; m < shape.partitions; ++m)
    {
        const long long j = complete - 1 - m; // the block whose end this slot saw
        const long long first = (j - 1) * block;
        if (j < 0 || first + 2 * block <= start)
            continue; // silence only
        copyStream (first, 2 * block, blockTime.get());
        fftwf_execute_dft_r2c (plans.forward, blockTime.get(), reinterpret_cast<fftwf_complex*> (blockSpectrum.get()));
        const int slot = (shape.partitions - m) % shape.partitions;
        float* re = s.delayRe.data() + slot * shape.paddedBins;
        float* im = s.delayIm.data() + slot * shape.paddedBins;
        for (int b = 0; b <= block; ++b)
        {
            re[b] = blockSpectrum[(size_t) b].real();
            im[b] = blockSpectrum[(size_t) b].imag();
        }
    }

    copyStream ((complete - 1) * block, 2 * block, s.history.data());
}

//==============================================================================
LIROVAN_WIDE_LOOP
void LiveFilter::addHead (const float* taps, const float* history, int start, int count, float* out) noexcept
{
    // out[i] += sum over k of taps[k] x[n - k], as four partial sums (taps
    // k mod 4) added pairwise at the end: four independent chains of
    // additions instead of one long one. Eight samples at a time with the
    // sums in registers; a shorter remainder the same way, one by one.
    const float* x = history + shortBlock + start;
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        Vec s0 {}, s1 {}, s2 {}, s3 {};
        const float* xi = x + i;
        for (int k = 0; k < headLength; k += 4)
        {
            Vec x0, x1, x2, x3;
            LIROVAN_LOAD (x0, xi - k);
            LIROVAN_LOAD (x1, xi - k - 1);
            LIROVAN_LOAD (x2, xi - k - 2);
            LIROVAN_LOAD (x3, xi - k - 3);
            s0 += taps[k] * x0;
            s1 += taps[k + 1] * x1;
            s2 += taps[k + 2] * x2;
            s3 += taps[k + 3] * x3;
        }
        Vec o;
        LIROVAN_LOAD (o, out + i);
        o += (s0 + s1) + (s2 + s3);
        LIROVAN_STORE (out + i, o);
    }
    for (; i < count; ++i)
    {
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        for (int k = 0; k < headLength; k += 4)
        {
            s0 += taps[k] * x[i - k];
            s1 += taps[k + 1] * x[i - k - 1];
            s2 += taps[k + 2] * x[i - k - 2];
            s3 += taps[k + 3] * x[i - k - 3];
        }
        out[i] += (s0 + s1) + (s2 + s3);
    }
}

void LiveFilter::process (float* const* io, int channelCount, int samples) noexcept
{
    const int used = std::min (channelCount, numChannels);
    constexpr float crossfadeStep = 1.0f / (float) crossfadeSamples;

    int done = 0;
    while (done < samples)
    {
        const int run = std::min (samples - done, shortBlock - position[0]);
        const int p0 = position[0], p1 = position[1];

        for (int c = 0; c < used; ++c)
        {
            auto& ch = channels[(size_t) c];
            auto& s0 = ch.levels[0];
            auto& s1 = ch.levels[1];
            float* data = io[c] + done;
            std::copy (data, data + run, s0.history.data() + shortBlock + p0);
            std::copy (data, data + run, s1.history.data() + longBlock + p1);

            float* y = activeOut.data();
            for (int i = 0; i < run; ++i)
                y[i] = s0.out[0][(size_t) (p0 + i)] + s1.out[0][(size_t) (p1 + i)];

            if (incoming < 0)
            {
                addHead (filters[(size_t) active].head.data(), s0.history.data(), p0, run, y);
                std::copy (y, y + run, data);
                continue;
            }

            // The partitions' outputs crossfade sample by sample; the head
            // crossfades its taps instead (the same thing for a direct
            // FIR), in steps of eight samples: one head to run, not two.
            float* z = incomingOut.data();
            for (int i = 0; i < run; ++i)
            {
                const float a = ((float) (crossfadePosition + i)) * crossfadeStep;
                const float partsA = y[i];
                z[i] = partsA + a * (s0.out[1][(size_t) (p0 + i)] + s1.out[1][(size_t) (p1 + i)] - partsA);
            }
            const float* headA = filters[(size_t) active].head.data();
            const float* headB = filters[(size_t) incoming].head.data();
            for (int i = 0; i < run;)
            {
                // Blocks of any size see the same steps: the taps of a group
                // of eight are those of its middle.
                const int into = (p0 + i) % headStep;
                const int stretch = std::min (run - i, headStep - into);
                const float a = ((float) (crossfadePosition + i - into) + 0.5f * (float) (headStep - 1)) * crossfadeStep;
                float* taps = blendedHead.data();
                for (int k = 0; k < headLength; ++k)
                    taps[k] = headA[k] + a * (headB[k] - headA[k]);
                addHead (taps, s0.history.data(), p0 + i, stretch, z + i);
                i += stretch;
            }
            std::copy (z, z + run, data);
        }

        if (incoming >= 0)
            crossfadePosition += run;

        done += run;
        position[0] += run;
        position[1] += run;
        if (position[0] == shortBlock)
            tick();
    }
}

// A short block of input is complete (and perhaps a long one): settle the
// crossfade, take one design step, then prepare the outputs to come.
void LiveFilter::tick() noexcept
{
    position[0] = 0;
    const bool longDone = position[1] == longBlock;
    if (longDone)
        position[1] = 0;

    if (incoming >= 0 && crossfadePosition >= crossfadeSamples)
    {
        active = incoming;
        incoming = -1;
        for (auto& ch : channels)
            std::swap (ch.levels[1].out[0], ch.levels[1].out[1]);
    }

    designStep();

    // A start's design replaces the filter in force outright, and the
    // outputs of the blocks under way are redone with it.
    bool replaced = false;
    if (takeOverAtOnce && ready >= 0)
    {
        active = ready;
        ready = -1;
        takeOverAtOnce = false;
        replaced = true;
    }

    bool started = false;
    if (incoming < 0 && ready >= 0)
    {
        incoming = ready;
        ready = -1;
        crossfadePosition = 0;
        started = true;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channels[(size_t) c];
        const Filter* fadingIn = incoming >= 0 ? &filters[(size_t) incoming] : nullptr;
        transformInput (0, ch);
        convolve (0, ch, &filters[(size_t) active], fadingIn);

        if (longDone)
        {
            transformInput (1, ch);
            convolve (1, ch, &filters[(size_t) active], fadingIn);
        }
        else if (replaced)
        {
            convolve (1, ch, &filters[(size_t) active], nullptr);
        }
        else if (started)
        {
            // The rest of this long block, for the filter fading in.
            convolve (1, ch, nullptr, fadingIn);
        }
    }
}

// The spectrum of the last two blocks joins the ring; the current block
// becomes the previous one.
void LiveFilter::transformInput (int level, Channel& ch) noexcept
{
    const auto& shape = levels[(size_t) level];
    auto& s = ch.levels[(size_t) level];
    const auto& plans = plansOf (shape.plans);

    std::copy (s.history.begin(), s.history.end(), blockTime.get());
    fftwf_execute_dft_r2c (plans.forward, blockTime.get(), reinterpret_cast<fftwf_complex*> (blockSpectrum.get()));

    s.newest = s.newest + 1 == shape.partitions ? 0 : s.newest + 1;
    float* re = s.delayRe.data() + s.newest * shape.paddedBins;
    float* im = s.delayIm.data() + s.newest * shape.paddedBins;
    for (int b = 0; b <= shape.block; ++b)
    {
        re[b] = blockSpectrum[(size_t) b].real();
        im[b] = blockSpectrum[(size_t) b].imag();
    }

    std::copy (s.history.begin() + shape.block, s.history.end(), s.history.begin());
}

// The next block's output of one level, for up to two filters (into out[0]
// and out[1]): partition p (taps firstTap + p block ..) meets the input p
// blocks before the newest.
void LiveFilter::convolve (int level, Channel& ch, const Filter* first, const Filter* second) noexcept
{
    const auto& shape = levels[(size_t) level];
    auto& s = ch.levels[(size_t) level];
    const int bins = shape.paddedBins;

    std::array<const float*, maxPartitions> xr {}, xi {};
    int slot = s.newest;
    for (int p = 0; p < shape.partitions; ++p)
    {
        xr[(size_t) p] = s.delayRe.data() + slot * bins;
        xi[(size_t) p] = s.delayIm.data() + slot * bins;
        slot = slot == 0 ? shape.partitions - 1 : slot - 1;
    }

    const Filter* used[2] = { first, second };
    const Filter* lead = first != nullptr ? first : second;
    const Filter* other = first != nullptr ? second : nullptr;
    const auto& h0 = lead->levels[(size_t) level];
    const auto* h1 = other != nullptr ? &other->levels[(size_t) level] : nullptr;
    float* sums[2][2] = { { accumulateRe.data(), accumulateIm.data() },
                          { accumulateRe.data() + bins, accumulateIm.data() + bins } };
    multiplyAccumulate (sums[0][0], sums[0][1], h0.re.data(), h0.im.data(),
                        sums[1][0], sums[1][1], h1 != nullptr ? h1->re.data() : nullptr, h1 != nullptr ? h1->im.data() : nullptr,
                        bins, xr.data(), xi.data(), shape.partitions, bins);

    for (int f = 0, sum = 0; f < 2; ++f)
    {
        if (used[f] == nullptr)
            continue;
        const float* ar = sums[sum][0];
        const float* ai = sums[sum][1];
        ++sum;
        for (int b = 0; b <= shape.block; ++b)
            blockSpectrum[(size_t) b] = { ar[b], ai[b] };
        fftwf_execute_dft_c2r (plansOf (shape.plans).inverse, reinterpret_cast<fftwf_complex*> (blockSpectrum.get()), blockTime.get());
        // The second half is the linear part of the circular convolution.
        std::copy (blockTime.get() + shape.block, blockTime.get() + 2 * shape.block, s.out[(size_t) f].begin());
    }
}

//==============================================================================
// The pending target carried onto the finer grid, clamped: the magnitude the
// design starts from above 96 kHz.
void LiveFilter::blendOntoFinerGrid() noexcept
{
    constexpr int last = numBins - 1;
    float* g = mirrored.data() + blendRadius;
    for (int k = 0; k < numBins; ++k)
        g[k] = std::min (pendingGains[(size_t) k], ceilingGain);
    pendingFresh = false;
    // A real signal's spectrum is even about DC and about Nyquist.
    for (int t = 1; t <= blendRadius; ++t)
        g[-t] = g[t];
    for (int k = numBins; k < (int) mirrored.size() - blendRadius; ++k)
        g[k] = g[std::max (0, 2 * last - k)];

    blendRowsOf (mirrored.data(), blendWeights.data(), finer, blendedGains.data());

    float* magnitude = designRe.data();
    for (int k = 0, j = 0; j < designBins; ++k)
        for (int r = 0; r < finer && j < designBins; ++r, ++j)
            magnitude[j] = std::clamp (blendedGains[(size_t) (r * blendRows + k)], floorGain, ceilingGain);
}

void LiveFilter::designForward (float* time, std::complex<float>* spectrum) noexcept
{
    if (finer == 1)
        transform.forward (time, spectrum);
    else
        fftwf_execute_dft_r2c (plansOf (designPlans).forward, time, reinterpret_cast<fftwf_complex*> (spectrum));
}

void LiveFilter::designInverse (std::complex<float>* spectrum, float* time) noexcept
{
    if (finer == 1)
    {
        transform.inverse (spectrum, time);
        return;
    }
    fftwf_execute_dft_c2r (plansOf (designPlans).inverse, reinterpret_cast<fftwf_complex*> (spectrum), time);
    const float scale = 1.0f / (float) designLength; // a power of two: exact
    for (int n = 0; n < designLength; ++n)
        time[n] *= scale;
}

// The minimum-phase FIR of the pending target, in stages: above 96 kHz the
// target on the finer grid first; the real cepstrum of the log magnitude;
// folded onto positive time and back to a spectrum whose exponential is the
// minimum-phase response; its impulse response and head; the short
// partitions; the long ones.
void LiveFilter::designStep() noexcept
{
    if (pauseTicks > 0)
    {
        --pauseTicks;
        return;
    }
    if (designStage == 0)
    {
        // One design at a time, none while a finished one waits for the
        // crossfade, and during a crossfade only so late that it is ready as
        // the crossfade ends: the newest target is taken, and one crossfade
        // follows the other without a pause.
        if (! pendingFresh || ready >= 0)
            return;
        if (incoming >= 0 && crossfadeSamples - crossfadePosition > designStages * shortBlock)
            return;

        designing = 0;
        while (designing == active || designing == incoming)
            ++designing;
        designStage = 1;
    }

    auto* spectrum = designSpectrum.get();
    float* time = designTime.get();
    auto& filter = filters[(size_t) designing];

    // Stage 0 is the finer grid's; without one the design begins at 1.
    switch (designStage - gridStages)
    {
        case 0:
            blendOntoFinerGrid();
            break;
        case 1:
        {
            if (transformDue)
            {
                designInverse (spectrum, time);
                break;
            }
            float* logs = designRe.data();
            if (finer == 1)
            {
                for (int k = 0; k < numBins; ++k)
                    logs[k] = std::clamp (pendingGains[(size_t) k], floorGain, ceilingGain);
                pendingFresh = false;
            }
            std::fill (logs + designBins, logs + paddedDesignBins, 1.0f);
            logInPlace (logs, paddedDesignBins);
            for (int k = 0; k < designBins; ++k)
                spectrum[k] = { logs[k], 0.0f };

            // A high-pass puts a zero at DC, and its floored logarithm a cliff
            // one bin wide: a cepstrum that never decays, wrapping round into
            // a response that swings wildly between the bins. Continue the
            // slope of the first two bins instead.
            const float extrapolated = 2.0f * spectrum[1].real() - spectrum[2].real();
            if (spectrum[0].real() < extrapolated)
                spectrum[0] = extrapolated;

            if (splitStages > 0)
            {
                transformDue = true;
                return;
            }
            designInverse (spectrum, time);
            break;
        }
        case 2:
        {
            const int half = designLength / 2;
            for (int n = 1; n < half; ++n)
                time[n] *= 2.0f;
            std::fill (time + half + 1, time + designLength, 0.0f);
            designForward (time, spectrum);
            break;
        }
        case 3:
        {
            if (transformDue)
            {
                designInverse (spectrum, time);
                std::copy (time, time + headLength, filter.head.begin());
                break;
            }
            float* re = designRe.data();
            float* im = designIm.data();
            for (int k = 0; k < designBins; ++k)
            {
                re[k] = spectrum[k].real();
                im[k] = spectrum[k].imag();
            }
            std::fill (re + designBins, re + paddedDesignBins, 0.0f);
            std::fill (im + designBins, im + paddedDesignBins, 0.0f);
            polarInPlace (re, im, paddedDesignBins);
            for (int k = 0; k < designBins; ++k)
                spectrum[k] = { re[k], im[k] };
            if (splitStages > 0)
            {
                transformDue = true;
                return;
            }
            designInverse (spectrum, time);
            std::copy (time, time + headLength, filter.head.begin());
            break;
        }
        default:
        {
            // Partition spectra, scaled for the unscaled inverse transform.
            const int level = designStage - gridStages - 4;
            const auto& shape = levels[(size_t) level];
            const auto& plans = plansOf (shape.plans);
            auto& h = filter.levels[(size_t) level];
            const float scale = 1.0f / (float) (2 * shape.block);
            for (int p = 0; p < shape.partitions; ++p)
            {
                const float* taps = time + shape.firstTap + p * shape.block;
                std::copy (taps, taps + shape.block, blockTime.get());
                std::fill (blockTime.get() + shape.block, blockTime.get() + 2 * shape.block, 0.0f);
                fftwf_execute_dft_r2c (plans.forward, blockTime.get(), reinterpret_cast<fftwf_complex*> (blockSpectrum.get()));
                float* re = h.re.data() + p * shape.paddedBins;
                float* im = h.im.data() + p * shape.paddedBins;
                for (int b = 0; b <= shape.block; ++b)
                {
                    re[b] = blockSpectrum[(size_t) b].real() * scale;
                    im[b] = blockSpectrum[(size_t) b].imag() * scale;
                }
            }
            if (level + 1 == (int) levels.size())
            {
                ready = designing;
                designing = -1;
                designStage = 0;
                return;
            }
            break;
        }
    }
    transformDue = false;
    ++designStage;
}

} // namespace lirovan
