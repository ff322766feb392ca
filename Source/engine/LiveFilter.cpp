#include "engine/LiveFilter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace lirovan
{

namespace
{
    // 128-point real transforms for the partitions, planned once per process
    // under the planner lock the 4096-point ones use.
    struct BlockPlans
    {
        fftwf_plan forward = nullptr, inverse = nullptr;

        BlockPlans()
        {
            constexpr int n = 128;
            auto time = RealTransform::allocateReal ((size_t) n);
            auto bins = RealTransform::allocateComplex ((size_t) n / 2 + 1);
            auto* f = reinterpret_cast<fftwf_complex*> (bins.get());
            forward = fftwf_plan_dft_r2c_1d (n, time.get(), f, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
            inverse = fftwf_plan_dft_c2r_1d (n, f, time.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
            if (forward == nullptr || inverse == nullptr)
                throw std::bad_alloc();
        }
    };

    const BlockPlans& blockPlans()
    {
        const std::lock_guard<std::mutex> guard (RealTransform::plannerLock());
        static const BlockPlans plans;
        return plans;
    }

    constexpr float floorGain = 1.0e-6f;  // -120 dB
    constexpr float ceilingGain = 100.0f; // +40 dB
}

LiveFilter::LiveFilter()
    : designTime (RealTransform::allocateReal ((size_t) designSize)),
      designSpectrum (RealTransform::allocateComplex ((size_t) numBins)),
      blockTime (RealTransform::allocateReal ((size_t) fftSize)),
      blockSpectrum (RealTransform::allocateComplex ((size_t) spectrumBins))
{
    blockPlans();
    prepare (48000.0, 1, 512);
}

LiveFilter::~LiveFilter() = default;

void LiveFilter::prepare (double, int newChannels, int, int newLength)
{
    numChannels = std::clamp (newChannels, 1, maxChannels);
    length = std::clamp (newLength / blockSize * blockSize, 2 * blockSize, designSize);
    tailPartitions = length / blockSize - 1;

    const auto tailSize = (size_t) (tailPartitions * paddedBins);
    for (auto& f : filters)
    {
        f.head.assign ((size_t) blockSize, 0.0f);
        f.tailRe.assign (tailSize, 0.0f);
        f.tailIm.assign (tailSize, 0.0f);
    }
    for (auto& c : channels)
    {
        c.history.assign ((size_t) fftSize, 0.0f);
        c.delayRe.assign (tailSize, 0.0f);
        c.delayIm.assign (tailSize, 0.0f);
        for (auto& t : c.tail)
            t.assign ((size_t) blockSize, 0.0f);
    }
    pendingGains.assign ((size_t) numBins, 1.0f);
    impulse.assign ((size_t) designSize, 0.0f);
    accumulateRe.assign ((size_t) (2 * paddedBins), 0.0f);
    accumulateIm.assign ((size_t) (2 * paddedBins), 0.0f);
    headOut.assign ((size_t) blockSize, 0.0f);
    incomingOut.assign ((size_t) blockSize, 0.0f);

    reset();
}

void LiveFilter::reset() noexcept
{
    for (auto& f : filters)
    {
        std::fill (f.head.begin(), f.head.end(), 0.0f);
        f.head[0] = 1.0f;
        std::fill (f.tailRe.begin(), f.tailRe.end(), 0.0f);
        std::fill (f.tailIm.begin(), f.tailIm.end(), 0.0f);
    }
    for (auto& c : channels)
    {
        std::fill (c.history.begin(), c.history.end(), 0.0f);
        std::fill (c.delayRe.begin(), c.delayRe.end(), 0.0f);
        std::fill (c.delayIm.begin(), c.delayIm.end(), 0.0f);
        for (auto& t : c.tail)
            std::fill (t.begin(), t.end(), 0.0f);
    }
    active = 0;
    incoming = ready = designing = -1;
    designStage = 0;
    crossfadePosition = 0;
    position = 0;
    delayNewest = 0;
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
    // out[i] += sum over k of taps[k] * x[n - k], tap by tap so that the
    // inner loop runs along the samples (and vectorises).
    const float* x = history + blockSize + start;
    for (int k = 0; k < blockSize; ++k)
    {
        const float h = taps[k];
        const float* xk = x - k;
        for (int i = 0; i < count; ++i)
            out[i] += h * xk[i];
    }
}

void LiveFilter::process (float* const* io, int channelCount, int samples) noexcept
{
    const int used = std::min (channelCount, numChannels);
    constexpr float crossfadeStep = 1.0f / (float) crossfadeSamples;

    int done = 0;
    while (done < samples)
    {
        const int run = std::min (samples - done, blockSize - position);

        for (int c = 0; c < used; ++c)
        {
            auto& ch = channels[(size_t) c];
            float* data = io[c] + done;
            std::copy (data, data + run, ch.history.data() + blockSize + position);

            float* y = headOut.data();
            std::copy (ch.tail[0].data() + position, ch.tail[0].data() + position + run, y);
            addHead (filters[(size_t) active].head.data(), ch.history.data(), position, run, y);

            if (incoming < 0)
            {
                std::copy (y, y + run, data);
                continue;
            }

            float* z = incomingOut.data();
            std::copy (ch.tail[1].data() + position, ch.tail[1].data() + position + run, z);
            addHead (filters[(size_t) incoming].head.data(), ch.history.data(), position, run, z);

            const auto start = (float) crossfadePosition;
            for (int i = 0; i < run; ++i)
                data[i] = y[i] + (start + (float) i) * crossfadeStep * (z[i] - y[i]);
        }

        if (incoming >= 0)
            crossfadePosition += run;

        done += run;
        position += run;
        if (position == blockSize)
        {
            position = 0;
            tick();
        }
    }
}

// A block of input is complete: settle the crossfade, take one design step,
// then prepare the tails of the next block.
void LiveFilter::tick() noexcept
{
    if (incoming >= 0 && crossfadePosition >= crossfadeSamples)
    {
        active = incoming;
        incoming = -1;
    }

    designStep();

    if (incoming < 0 && ready >= 0)
    {
        incoming = ready;
        ready = -1;
        crossfadePosition = 0;
    }

    convolveTails();
}

void LiveFilter::convolveTails() noexcept
{
    const auto& plans = blockPlans();
    const int filterCount = incoming >= 0 ? 2 : 1;
    const Filter* used[2] = { &filters[(size_t) active], incoming >= 0 ? &filters[(size_t) incoming] : nullptr };

    delayNewest = delayNewest + 1 == tailPartitions ? 0 : delayNewest + 1;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channels[(size_t) c];

        // The newest input spectrum: the last two blocks, transformed.
        std::copy (ch.history.begin(), ch.history.end(), blockTime.get());
        fftwf_execute_dft_r2c (plans.forward, blockTime.get(), reinterpret_cast<fftwf_complex*> (blockSpectrum.get()));
        {
            float* re = ch.delayRe.data() + delayNewest * paddedBins;
            float* im = ch.delayIm.data() + delayNewest * paddedBins;
            for (int b = 0; b < spectrumBins; ++b)
            {
                re[b] = blockSpectrum[(size_t) b].real();
                im[b] = blockSpectrum[(size_t) b].imag();
            }
        }

        // Partition p (taps 64p..64p+63) meets the input p - 1 blocks back.
        std::fill (accumulateRe.begin(), accumulateRe.end(), 0.0f);
        std::fill (accumulateIm.begin(), accumulateIm.end(), 0.0f);
        int slot = delayNewest;
        for (int p = 0; p < tailPartitions; ++p)
        {
            const float* xr = ch.delayRe.data() + slot * paddedBins;
            const float* xi = ch.delayIm.data() + slot * paddedBins;
            for (int f = 0; f < filterCount; ++f)
            {
                const float* hr = used[f]->tailRe.data() + p * paddedBins;
                const float* hi = used[f]->tailIm.data() + p * paddedBins;
                float* ar = accumulateRe.data() + f * paddedBins;
                float* ai = accumulateIm.data() + f * paddedBins;
                for (int b = 0; b < paddedBins; ++b)
                {
                    ar[b] += hr[b] * xr[b] - hi[b] * xi[b];
                    ai[b] += hr[b] * xi[b] + hi[b] * xr[b];
                }
            }
            slot = slot == 0 ? tailPartitions - 1 : slot - 1;
        }

        for (int f = 0; f < filterCount; ++f)
        {
            for (int b = 0; b < spectrumBins; ++b)
                blockSpectrum[(size_t) b] = { accumulateRe[(size_t) (f * paddedBins + b)], accumulateIm[(size_t) (f * paddedBins + b)] };
            fftwf_execute_dft_c2r (plans.inverse, reinterpret_cast<fftwf_complex*> (blockSpectrum.get()), blockTime.get());
            // The second half is the linear part of the circular convolution.
            std::copy (blockTime.get() + blockSize, blockTime.get() + fftSize, ch.tail[(size_t) f].begin());
        }

        std::copy (ch.history.begin() + blockSize, ch.history.end(), ch.history.begin());
    }
}

//==============================================================================
// The minimum-phase FIR of the pending target, in stages: the real cepstrum
// of the log magnitude; folded onto positive time and back to a spectrum
// whose exponential is the minimum-phase response; its impulse response;
// then the tail's partitions, sixteen at a time.
void LiveFilter::designStep() noexcept
{
    if (designStage == 0)
    {
        if (! pendingFresh)
            return;

        // Any slot not playing: a ready filter not yet faded in is replaced
        // by the newer target.
        designing = 0;
        while (designing == active || designing == incoming)
            ++designing;
        if (ready == designing)
            ready = -1;
        designStage = 1;
    }

    auto* spectrum = designSpectrum.get();
    float* time = designTime.get();
    auto& filter = filters[(size_t) designing];

    if (designStage == 1)
    {
        for (int k = 0; k < numBins; ++k)
            spectrum[k] = { std::log (std::clamp (pendingGains[(size_t) k], floorGain, ceilingGain)), 0.0f };
        {
            // A high-pass puts a zero at DC, and its floored logarithm a cliff
            // one bin wide: a cepstrum that never decays, wrapping round into
            // a response that swings wildly between the bins. Continue the
            // slope of the first two bins instead.
            const float extrapolated = 2.0f * spectrum[1].real() - spectrum[2].real();
            if (spectrum[0].real() < extrapolated)
                spectrum[0] = extrapolated;
        }
        pendingFresh = false;
        transform.inverse (spectrum, time);
        designStage = 2;
        return;
    }

    if (designStage == 2)
    {
        constexpr int half = designSize / 2;
        for (int n = 1; n < half; ++n)
            time[n] *= 2.0f;
        std::fill (time + half + 1, time + designSize, 0.0f);
        transform.forward (time, spectrum);
        designStage = 3;
        return;
    }

    if (designStage == 3)
    {
        for (int k = 0; k < numBins; ++k)
        {
            const float magnitude = std::exp (spectrum[k].real());
            float s, c;
            ::sincosf (spectrum[k].imag(), &s, &c);
            spectrum[k] = { magnitude * c, magnitude * s };
        }
        transform.inverse (spectrum, time);

        std::copy (time, time + length, impulse.begin());
        if (length < designSize)
        {
            // A half-cosine fade over the last eighth of the taps.
            const int fade = length / 8;
            for (int n = 0; n < fade; ++n)
                impulse[(size_t) (length - fade + n)] *= 0.5f + 0.5f * std::cos ((float) M_PI * (float) (n + 1) / (float) fade);
        }
        std::copy (impulse.begin(), impulse.begin() + blockSize, filter.head.begin());
        designStage = 4;
        return;
    }

    // Partition spectra, scaled by 1/128 for the unscaled inverse transform.
    const auto& plans = blockPlans();
    const int first = (designStage - 4) * partitionsPerStage;
    const int last = std::min (tailPartitions, first + partitionsPerStage);
    constexpr float scale = 1.0f / (float) fftSize;
    for (int p = first; p < last; ++p)
    {
        const float* taps = impulse.data() + (p + 1) * blockSize;
        std::copy (taps, taps + blockSize, blockTime.get());
        std::fill (blockTime.get() + blockSize, blockTime.get() + fftSize, 0.0f);
        fftwf_execute_dft_r2c (plans.forward, blockTime.get(), reinterpret_cast<fftwf_complex*> (blockSpectrum.get()));
        float* re = filter.tailRe.data() + p * paddedBins;
        float* im = filter.tailIm.data() + p * paddedBins;
        for (int b = 0; b < spectrumBins; ++b)
        {
            re[b] = blockSpectrum[(size_t) b].real() * scale;
            im[b] = blockSpectrum[(size_t) b].imag() * scale;
        }
    }

    if (last == tailPartitions)
    {
        ready = designing;
        designing = -1;
        designStage = 0;
    }
    else
    {
        ++designStage;
    }
}

} // namespace lirovan
