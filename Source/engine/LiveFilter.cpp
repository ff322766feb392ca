#include "engine/LiveFilter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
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

    const BlockPlans& plansOf (const void* p) { return *static_cast<const BlockPlans*> (p); }

    constexpr float floorGain = 1.0e-6f;  // -120 dB
    constexpr float ceilingGain = 100.0f; // +40 dB
    constexpr int shortBlock = 64, longBlock = 1024;
    constexpr int headStep = 8;
}

LiveFilter::LiveFilter()
    : designTime (RealTransform::allocateReal ((size_t) length)),
      designSpectrum (RealTransform::allocateComplex ((size_t) numBins)),
      blockTime (RealTransform::allocateReal ((size_t) 2 * longBlock)),
      blockSpectrum (RealTransform::allocateComplex ((size_t) longBlock + 1))
{
    static_assert (headLength == shortBlock, "the head is the first short partition's worth of taps");
    // Taps 64..1023 in 64-sample partitions, 1024..4095 in 1024-sample ones.
    levels[0] = { shortBlock, longBlock / shortBlock - 1, shortBlock, shortBlock + 4, &shortPlans() };
    levels[1] = { longBlock, length / longBlock - 1, longBlock, longBlock + 4, &longPlans() };
    prepare (48000.0, 1, 512);
}

LiveFilter::~LiveFilter() = default;

void LiveFilter::prepare (double, int newChannels, int)
{
    numChannels = std::clamp (newChannels, 1, maxChannels);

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
    accumulateRe.assign ((size_t) levels[1].paddedBins, 0.0f);
    accumulateIm.assign ((size_t) levels[1].paddedBins, 0.0f);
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
    crossfadePosition = 0;
    // The long blocks end half a hop after the short ones would reach a hop
    // boundary: away from the block in which the engine runs its frame.
    position = { 0, longBlock / 2 };
    pendingFresh = false;
}

bool LiveFilter::isSettled() const noexcept
{
    return ! pendingFresh && designStage == 0 && ready < 0 && incoming < 0;
}

void LiveFilter::setTarget (const float* binGains) noexcept
{
    if (binGains == nullptr)
        return;

    for (int k = 0; k < numBins; ++k)
        if (! (std::isfinite (binGains[k]) && binGains[k] >= 0.0f))
            return;

    std::copy (binGains, binGains + numBins, pendingGains.begin());
    pendingFresh = true;
}

//==============================================================================
void LiveFilter::addHead (const float* taps, const float* history, int start, int count, float* out) noexcept
{
    // out[i] += sum over k of taps[k] * x[n - k], eight samples at a time
    // with their sums held in registers, tap by tap along the samples.
    const float* x = history + shortBlock + start;
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        float sum[8] = {};
        const float* xi = x + i;
        for (int k = 0; k < headLength; ++k)
        {
            const float h = taps[k];
            for (int j = 0; j < 8; ++j)
                sum[j] += h * xi[j - k];
        }
        for (int j = 0; j < 8; ++j)
            out[i + j] += sum[j];
    }
    for (; i < count; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < headLength; ++k)
            sum += taps[k] * x[i - k];
        out[i] += sum;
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
        transformInput (0, ch);
        convolve (0, ch, filters[(size_t) active], 0);
        if (incoming >= 0)
            convolve (0, ch, filters[(size_t) incoming], 1);

        if (longDone)
        {
            transformInput (1, ch);
            convolve (1, ch, filters[(size_t) active], 0);
            if (incoming >= 0)
                convolve (1, ch, filters[(size_t) incoming], 1);
        }
        else if (started)
        {
            // The rest of this long block, for the filter fading in.
            convolve (1, ch, filters[(size_t) incoming], 1);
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

// The next block's output of one level of one filter: partition p (taps
// firstTap + p block ..) meets the input p blocks before the newest.
void LiveFilter::convolve (int level, Channel& ch, const Filter& filter, int outIndex) noexcept
{
    const auto& shape = levels[(size_t) level];
    auto& s = ch.levels[(size_t) level];
    const auto& h = filter.levels[(size_t) level];
    const int bins = shape.paddedBins;

    float* ar = accumulateRe.data();
    float* ai = accumulateIm.data();
    std::fill (ar, ar + bins, 0.0f);
    std::fill (ai, ai + bins, 0.0f);

    int slot = s.newest;
    for (int p = 0; p < shape.partitions; ++p)
    {
        const float* xr = s.delayRe.data() + slot * bins;
        const float* xi = s.delayIm.data() + slot * bins;
        const float* hr = h.re.data() + p * bins;
        const float* hi = h.im.data() + p * bins;
        for (int b = 0; b < bins; ++b)
        {
            ar[b] += hr[b] * xr[b] - hi[b] * xi[b];
            ai[b] += hr[b] * xi[b] + hi[b] * xr[b];
        }
        slot = slot == 0 ? shape.partitions - 1 : slot - 1;
    }

    for (int b = 0; b <= shape.block; ++b)
        blockSpectrum[(size_t) b] = { ar[b], ai[b] };
    fftwf_execute_dft_c2r (plansOf (shape.plans).inverse, reinterpret_cast<fftwf_complex*> (blockSpectrum.get()), blockTime.get());
    // The second half is the linear part of the circular convolution.
    std::copy (blockTime.get() + shape.block, blockTime.get() + 2 * shape.block, s.out[(size_t) outIndex].begin());
}

//==============================================================================
// The minimum-phase FIR of the pending target, in stages: the real cepstrum
// of the log magnitude; folded onto positive time and back to a spectrum
// whose exponential is the minimum-phase response; its impulse response and
// head; the short partitions; the long ones.
void LiveFilter::designStep() noexcept
{
    if (designStage == 0)
    {
        // One design at a time, and none while a finished one waits for the
        // crossfade: the newest target is taken when its turn comes.
        if (! pendingFresh || ready >= 0)
            return;

        designing = 0;
        while (designing == active || designing == incoming)
            ++designing;
        designStage = 1;
    }

    auto* spectrum = designSpectrum.get();
    float* time = designTime.get();
    auto& filter = filters[(size_t) designing];

    switch (designStage)
    {
        case 1:
        {
            for (int k = 0; k < numBins; ++k)
                spectrum[k] = { std::log (std::clamp (pendingGains[(size_t) k], floorGain, ceilingGain)), 0.0f };
            pendingFresh = false;

            // A high-pass puts a zero at DC, and its floored logarithm a cliff
            // one bin wide: a cepstrum that never decays, wrapping round into
            // a response that swings wildly between the bins. Continue the
            // slope of the first two bins instead.
            const float extrapolated = 2.0f * spectrum[1].real() - spectrum[2].real();
            if (spectrum[0].real() < extrapolated)
                spectrum[0] = extrapolated;

            transform.inverse (spectrum, time);
            break;
        }
        case 2:
        {
            constexpr int half = length / 2;
            for (int n = 1; n < half; ++n)
                time[n] *= 2.0f;
            std::fill (time + half + 1, time + length, 0.0f);
            transform.forward (time, spectrum);
            break;
        }
        case 3:
        {
            for (int k = 0; k < numBins; ++k)
            {
                const float magnitude = std::exp (spectrum[k].real());
                float s, c;
                ::sincosf (spectrum[k].imag(), &s, &c);
                spectrum[k] = { magnitude * c, magnitude * s };
            }
            transform.inverse (spectrum, time);
            std::copy (time, time + headLength, filter.head.begin());
            break;
        }
        default:
        {
            // Partition spectra, scaled for the unscaled inverse transform.
            const int level = designStage - 4;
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
    ++designStage;
}

} // namespace lirovan
