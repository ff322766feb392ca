#include "Engine.h"
#include "CorrectionCurve.h"

#include <algorithm>
#include <cmath>
#include <thread>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define LIROVAN_ENGINE_SSE 1
#endif

namespace lirovan
{

namespace
{
    constexpr float twoToMinus24 = 1.0f / 16777216.0f;
    constexpr float pi = (float) 3.141592653589793238L; // as juce::MathConstants<float>::pi
    constexpr double highestBandCentre = 12671.353515625;

    template <typename T>
    T limit (T value, T range) noexcept { return std::min (range, std::max (-range, value)); }

    // |X|^2, with an infinite component counting as infinite power (even
    // when the other one is NaN).
    inline float powerOf (std::complex<float> x) noexcept
    {
        constexpr float infinity = std::numeric_limits<float>::infinity();
        const float re = x.real(), im = x.imag();
        const float sum = re * re + im * im;
        return (std::abs (re) == infinity || std::abs (im) == infinity) ? infinity : sum;
    }

    // x[i] = 2^x[i]. Four at a time where SSE is there: a degree-6
    // polynomial on the fraction and the integer part put into the exponent,
    // within two units in the last place of the library's exp2f (exactly 1
    // for 0). Values beyond +-126 (never a gain here) go to exp2f.
    void exp2InPlace (float* x, int n) noexcept
    {
        int i = 0;
       #if LIROVAN_ENGINE_SSE
        const __m128 limit = _mm_set1_ps (126.0f);
        const __m128 signMask = _mm_set1_ps (-0.0f);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 c0 = _mm_set1_ps (1.535336188319500e-4f), c1 = _mm_set1_ps (1.339887440266574e-3f),
                     c2 = _mm_set1_ps (9.618437357674640e-3f), c3 = _mm_set1_ps (5.550332471162809e-2f),
                     c4 = _mm_set1_ps (2.402264791363012e-1f), c5 = _mm_set1_ps (6.931472028550421e-1f);
        for (; i + 4 <= n; i += 4)
        {
            const __m128 v = _mm_loadu_ps (x + i);
            if (_mm_movemask_ps (_mm_cmpgt_ps (_mm_andnot_ps (signMask, v), limit)) != 0)
            {
                for (int j = i; j < i + 4; ++j)
                    x[j] = std::exp2 (x[j]);
                continue;
            }
            const __m128i whole = _mm_cvtps_epi32 (v); // nearest integer
            const __m128 f = _mm_sub_ps (v, _mm_cvtepi32_ps (whole)); // -0.5..0.5
            __m128 p = _mm_add_ps (_mm_mul_ps (c0, f), c1);
            p = _mm_add_ps (_mm_mul_ps (p, f), c2);
            p = _mm_add_ps (_mm_mul_ps (p, f), c3);
            p = _mm_add_ps (_mm_mul_ps (p, f), c4);
            p = _mm_add_ps (_mm_mul_ps (p, f), c5);
            const __m128 fraction = _mm_add_ps (one, _mm_mul_ps (p, f));
            const __m128 scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (whole, _mm_set1_epi32 (127)), 23));
            _mm_storeu_ps (x + i, _mm_mul_ps (fraction, scale));
        }
       #endif
        for (; i < n; ++i)
            x[i] = std::exp2 (x[i]);
    }

    // power[k] += |X_k|^2 * scale for every bin; four bins at a time where
    // SSE is there, with the same operations in the same order per bin.
    void accumulatePower (const std::complex<float>* bins, float* power, float scale) noexcept
    {
        int k = 0;
       #if LIROVAN_ENGINE_SSE
        const float* raw = reinterpret_cast<const float*> (bins);
        const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
        const __m128 signMask = _mm_set1_ps (-0.0f);
        const __m128 factor = _mm_set1_ps (scale);
        for (; k + 4 <= Engine::numBins; k += 4)
        {
            const __m128 a = _mm_loadu_ps (raw + 2 * k);     // re0 im0 re1 im1
            const __m128 b = _mm_loadu_ps (raw + 2 * k + 4); // re2 im2 re3 im3
            const __m128 re = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
            const __m128 im = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
            const __m128 sum = _mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im));
            const __m128 infinite = _mm_or_ps (_mm_cmpeq_ps (_mm_andnot_ps (signMask, re), infinity),
                                               _mm_cmpeq_ps (_mm_andnot_ps (signMask, im), infinity));
            const __m128 bin = _mm_or_ps (_mm_and_ps (infinite, infinity), _mm_andnot_ps (infinite, sum));
            _mm_storeu_ps (power + k, _mm_add_ps (_mm_loadu_ps (power + k), _mm_mul_ps (bin, factor)));
        }
       #endif
        for (; k < Engine::numBins; ++k)
            power[k] += powerOf (bins[k]) * scale;
    }
}

Engine::Engine()
    : spectrum { RealTransform::allocateComplex ((size_t) numBins), RealTransform::allocateComplex ((size_t) numBins) },
      scratch (RealTransform::allocateReal ((size_t) fftSize))
{
    for (auto& v : publishedDeviation) v.store (0.0f);
    for (auto& v : publishedGain) v.store (0.0f);
    for (auto& v : publishedVoice) v.store (0.0f);
    for (auto& v : pendingState) v.store (0.0f);
}

void Engine::prepare (double newSampleRate, int newNumChannels)
{
    // Band edges and time constants are converted to whole bins and frames:
    // a rate of 0, NaN or infinity must never reach them.
    sampleRate = supportsRate (newSampleRate) ? newSampleRate : 48000.0;
    numChannels = std::clamp (newNumChannels, 1, maxChannels);

    window.resize ((size_t) fftSize);
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = std::sqrt (0.5f - 0.5f * std::cos (2.0f * pi * (float) n / (float) fftSize));

    for (int c = 0; c < maxChannels; ++c)
    {
        inputRing[(size_t) c].assign ((size_t) fftSize, 0.0f);
        dryRing[(size_t) c].assign ((size_t) fftSize, 0.0f);
        outputRing[(size_t) c].assign ((size_t) fftSize, 0.0f);
        std::fill (spectrum[(size_t) c].get(), spectrum[(size_t) c].get() + numBins, std::complex<float> {});
    }
    std::fill (scratch.get(), scratch.get() + fftSize, 0.0f);
    power.assign ((size_t) numBins, 0.0f);
    cumulativePower.assign ((size_t) numBins + 1, 0.0);
    binGain.assign ((size_t) numBins, 1.0f);
    binGainsValid = false;

    ringPos = 0;
    hopCount = 0;

    const double period = hopSize / sampleRate;
    learnFramesMax = (float) (12.0 / period);
    weightEndFrames = (float) (3.0 / period);
    weightStartFrames = (float) (1.0 / period);
    gainStep = (float) (1.5 * period);
    trackRelease = (float) (0.8 * period);

    overlapGain = 0.5f;

    buildBandTables();
    relearnReset();
}

void Engine::clearAudioHistory() noexcept
{
    for (auto* rings : { &inputRing, &dryRing, &outputRing })
        for (auto& ring : *rings)
            std::fill (ring.begin(), ring.end(), 0.0f);
}

void Engine::buildBandTables()
{
    const double df = sampleRate / fftSize;
    bandsCarried = 0;
    constexpr double halfWidthRatio = 0.05946309435929531; // 2^(1/12) - 1

    for (int b = 0; b < numBands; ++b)
    {
        const double centre = (double) (70.0f * std::exp2 ((float) b / 6.0f));
        const double halfWidth = std::max (110.0, centre * halfWidthRatio);
        // At low rates the upper bands would lie beyond Nyquist: keep every
        // band inside bins 1..2048 and at least two bins wide. Only the
        // bands whose bins all exist are carried: the correction leaves the
        // clamped ones out.
        const int upper = (int) std::ceil ((centre + halfWidth) / df);
        const int first = std::clamp ((int) std::floor ((centre - halfWidth) / df), 1, numBins - 2);
        const int last = std::clamp (upper, first + 1, numBins - 1);
        bandFirstBin[(size_t) b] = first;
        bandLastBin[(size_t) b] = last;
        if (upper <= numBins - 1)
            bandsCarried = b + 1;
    }

    lowBinsEnd = std::clamp ((int) (16384000.0 / sampleRate), 0, numBins);

    binBandX.assign ((size_t) numBins, 0.0f);
    binBandIndex.assign ((size_t) numBins, -1);
    binFrequency.assign ((size_t) numBins, 0.0);
    for (int k = 0; k < numBins; ++k)
    {
        const double f = k * sampleRate / fftSize;
        binFrequency[(size_t) k] = f;
        if (f >= 70.0 && f <= highestBandCentre)
        {
            const float x = 6.0f * (float) std::log2 (f / 70.0);
            binBandX[(size_t) k] = x;
            binBandIndex[(size_t) k] = std::min ((int) x, numBands - 2);
        }
    }
}

void Engine::relearnReset() noexcept
{
    bandLevel.fill (-100.0f);
    learnedFrames = 0.0f;
    trackedLevel = -120.0f;
    currentGain.fill (0.0f);
    targetGain.fill (0.0f);

    const auto started = beginPublishing();
    for (int b = 0; b < numBands; ++b)
    {
        publishedDeviation[(size_t) b].store (0.0f, std::memory_order_relaxed);
        publishedGain[(size_t) b].store (0.0f, std::memory_order_relaxed);
        publishedVoice[(size_t) b].store (-100.0f, std::memory_order_release);
    }
    publishedVoice[numBands].store (0.0f, std::memory_order_release);
    publishedRate.store (sampleRate, std::memory_order_release);
    endPublishing (started);
    publishedWeight.store (0.0f, std::memory_order_relaxed);
}

// Sequence counters around the published and the handed-over voice: odd
// while a writer is at work. The numbers are stored with release and read with
// acquire, so a reader that sees any new number also sees the odd count when
// it checks again (no fences: ThreadSanitizer does not follow them).
uint32_t Engine::beginPublishing() noexcept
{
    const auto started = publishedSequence.load (std::memory_order_relaxed);
    publishedSequence.store (started + 1u, std::memory_order_relaxed);
    return started;
}

void Engine::endPublishing (uint32_t started) noexcept
{
    publishedSequence.store (started + 2u, std::memory_order_release);
}

float Engine::correctionWeight (float frames) const noexcept
{
    float f = (frames - weightStartFrames) / std::max (weightEndFrames - weightStartFrames, 1.0f);
    f = std::clamp (f, 0.0f, 1.0f);
    return (3.0f - 2.0f * f) * f * f;
}

void Engine::loadState (const Voice& voice, double countedAtRate) noexcept
{
    const float count = voice[numBands];
    if (std::isfinite (count) && count > 0.0f)
        handOver (voice, supportsRate (countedAtRate) ? countedAtRate : 0.0);
}

void Engine::clearState() noexcept
{
    Voice none {};
    none.fill (-100.0f);
    none[numBands] = 0.0f;
    handOver (none, 0.0);
}

void Engine::keepVoiceThroughPreparation() noexcept
{
    const std::lock_guard<std::mutex> guard (handOverLock);
    if (statePending() || relearnRequested.load())
        return;
    // Counted at the rate in use until now: a preparation at another rate
    // converts it.
    handOverLocked (learnedVoice(), sampleRate);
}

void Engine::handOver (const Voice& voice, double countedAtRate) noexcept
{
    const std::lock_guard<std::mutex> guard (handOverLock);

    // The later action wins: a restore cancels a Start over requested
    // before it (one requested after it still relearns after the adoption).
    relearnRequested.store (false);
    handOverLocked (voice, countedAtRate);
}

void Engine::handOverLocked (const Voice& voice, double countedAtRate) noexcept
{
    const auto started = pendingSequence.load (std::memory_order_relaxed);
    pendingSequence.store (started + 1u, std::memory_order_relaxed);
    for (int i = 0; i < voiceSize; ++i)
        pendingState[(size_t) i].store (voice[(size_t) i], std::memory_order_release);
    pendingRate.store (countedAtRate, std::memory_order_release);
    pendingSequence.store (started + 2u, std::memory_order_release);
}

bool Engine::applyPendingState() noexcept
{
    const auto sequence = pendingSequence.load (std::memory_order_acquire);
    if (sequence == adoptedSequence.load (std::memory_order_relaxed) || (sequence & 1u) != 0)
        return false;

    Voice voice {};
    for (int i = 0; i < voiceSize; ++i)
        voice[(size_t) i] = pendingState[(size_t) i].load (std::memory_order_acquire);
    const double countedAtRate = pendingRate.load (std::memory_order_acquire);
    if (pendingSequence.load (std::memory_order_relaxed) != sequence)
        return false; // a newer restore landed while reading: the next block takes it

    adoptVoice (voice, countedAtRate);
    // Marked adopted only once published, so a save never sees it as
    // neither pending nor in the published voice.
    adoptedSequence.store (sequence, std::memory_order_release);
    return true;
}

Engine::Voice Engine::learnedVoice() const noexcept
{
    Voice voice {};
    std::copy (bandLevel.begin(), bandLevel.end(), voice.begin());
    voice[numBands] = learnedFrames;
    return voice;
}

void Engine::adoptVoice (const Voice& voice, double countedAtRate) noexcept
{
    float count = voice[numBands];
    if (! (std::isfinite (count) && count > 0.0f))
    {
        relearnReset(); // no voice: as after Start over
        refreshBinGains();
        return;
    }

    for (int b = 0; b < numBands; ++b)
    {
        const float level = voice[(size_t) b];
        bandLevel[(size_t) b] = std::isfinite (level) ? level : -100.0f;
    }
    // The same seconds of voice in this rate's frames.
    if (countedAtRate > 0.0 && countedAtRate != sampleRate)
        count = (float) ((double) count * (sampleRate / countedAtRate));
    learnedFrames = std::min (learnFramesMax, count);

    const float weight = correctionWeight (learnedFrames);
    std::array<float, numBands> correction {}, deviation {};
    correctionFor (bandLevel.data(), correction.data(), deviation.data(), bandsCarried);

    const auto started = beginPublishing();
    for (int b = 0; b < numBands; ++b)
    {
        targetGain[(size_t) b] = currentGain[(size_t) b] = correction[(size_t) b] * weight;
        publishedDeviation[(size_t) b].store (deviation[(size_t) b], std::memory_order_relaxed);
        publishedVoice[(size_t) b].store (bandLevel[(size_t) b], std::memory_order_release);
    }
    publishedVoice[numBands].store (learnedFrames, std::memory_order_release);
    publishedRate.store (sampleRate, std::memory_order_release);
    endPublishing (started);
    publishedWeight.store (weight, std::memory_order_relaxed);

    // The correction is in force at once: the bin gains follow it now, not
    // at the next frame, so a filter started from them applies it too.
    refreshBinGains();
}

Engine::Voice Engine::voiceToSave() const noexcept
{
    double countedAtRate = 0.0;
    return voiceToSave (countedAtRate);
}

Engine::Voice Engine::voiceToSave (double& countedAtRate) const noexcept
{
    Voice voice {};
    for (int attempt = 0;; ++attempt)
    {
        if (attempt >= 16)
            std::this_thread::yield();

        // After Start over there is no voice to keep, even before the frame
        // that forgets it (a restore clears the request).
        if (relearnRequested.load())
        {
            voice.fill (-100.0f);
            voice[numBands] = 0.0f;
            countedAtRate = 0.0;
            return voice;
        }

        const auto pending = pendingSequence.load (std::memory_order_acquire);
        if ((pending & 1u) != 0)
            continue;

        if (pending != adoptedSequence.load (std::memory_order_acquire))
        {
            for (int i = 0; i < voiceSize; ++i)
                voice[(size_t) i] = pendingState[(size_t) i].load (std::memory_order_acquire);
            countedAtRate = pendingRate.load (std::memory_order_acquire);
            if (pendingSequence.load (std::memory_order_relaxed) == pending)
                return voice;
            continue;
        }

        const auto published = publishedSequence.load (std::memory_order_acquire);
        if ((published & 1u) != 0)
            continue;
        for (int i = 0; i < voiceSize; ++i)
            voice[(size_t) i] = publishedVoice[(size_t) i].load (std::memory_order_acquire);
        countedAtRate = publishedRate.load (std::memory_order_acquire);
        if (publishedSequence.load (std::memory_order_relaxed) == published
            && pendingSequence.load (std::memory_order_relaxed) == pending)
            return voice;
    }
}

//==============================================================================
void Engine::process (float* const* channels, int channelCount, int samples, bool listen) noexcept
{
    int done = 0;
    while (done < samples)
    {
        const int run = std::min ({ samples - done, hopSize - hopCount, fftSize - ringPos });
        const auto p = (size_t) ringPos;

        for (int c = 0; c < channelCount; ++c)
        {
            float* io = channels[c] + done;
            float* in = inputRing[(size_t) c].data() + p;
            float* dry = dryRing[(size_t) c].data() + p;
            float* out = outputRing[(size_t) c].data() + p;

            if (listen)
            {
                for (int i = 0; i < run; ++i)
                {
                    const float x = io[i];
                    const float processed = out[i];
                    io[i] = dry[i] - processed;
                    in[i] = x;
                    dry[i] = x;
                    out[i] = 0.0f;
                }
            }
            else
            {
                for (int i = 0; i < run; ++i)
                {
                    const float x = io[i];
                    io[i] = out[i];
                    in[i] = x;
                    dry[i] = x;
                    out[i] = 0.0f;
                }
            }
        }

        done += run;
        ringPos = (ringPos + run) & ringMask;
        hopCount += run;
        if (hopCount == hopSize)
        {
            hopCount = 0;
            frame();
        }
    }
}

void Engine::frame() noexcept
{
    if (relearnRequested.exchange (false))
        relearnReset();

    const bool voiced = analyse();
    if (analysisOnly)
        return;
    updateGains (voiced);
    if (resynthesising)
        resynthesise();
}

// Windows and transforms each channel, sums the power spectrum, measures the
// frame and learns from it when it is voice. Returns whether it was voiced.
bool Engine::analyse() noexcept
{
    std::fill (power.begin(), power.end(), 0.0f);
    // 1 or 1/2: a power of two, so the product is the exact quotient.
    const float perChannel = 1.0f / (float) numChannels;

    for (int c = 0; c < numChannels; ++c)
    {
        // The oldest sample first: the ring from ringPos on, then its start.
        const float* ring = inputRing[(size_t) c].data();
        const float* w = window.data();
        float* frameData = scratch.get();
        const int tail = fftSize - ringPos;
        for (int n = 0; n < tail; ++n)
            frameData[n] = ring[ringPos + n] * w[n];
        for (int n = tail; n < fftSize; ++n)
            frameData[n] = ring[n - tail] * w[n];

        auto* bins = spectrum[(size_t) c].get();
        fft.forward (frameData, bins);
        accumulatePower (bins, power.data(), perChannel);
    }

    // Two running sums side by side (the upper half from zero, then offset
    // by the lower half's total): the same sums to within double rounding,
    // at half the wait on each addition.
    auto* sums = cumulativePower.data();
    const float* p = power.data();
    constexpr int half = numBins / 2 + 1; // sums[0..half] from bins 0..half-1
    sums[0] = 0.0;
    double upper = 0.0;
    for (int k = 0; k < half; ++k)
    {
        sums[k + 1] = sums[k] + (double) p[k];
        if (half + k < numBins)
        {
            upper += (double) p[half + k];
            sums[half + k + 1] = upper;
        }
    }
    for (int k = half + 1; k <= numBins; ++k)
        sums[k] += sums[half];

    // Frame level and voice gate.
    const double total = cumulativePower[numBins];
    const float level = 10.0f * std::log10 (4.0f * (float) total * twoToMinus24 + 1e-12f);
    const double low = cumulativePower[(size_t) lowBinsEnd];

    // A non-finite level (an infinite sample, or power beyond float range)
    // must not pin the follower: it would close the gate for good.
    if (std::isfinite (level))
    {
        if (level > trackedLevel)
            trackedLevel += (level - trackedLevel) * 0.3f;
        else
            trackedLevel -= trackRelease;
    }

    publishedLevel.store (level, std::memory_order_relaxed);

    const bool voiced = level > -58.0f && level > trackedLevel - 14.0f && low > total - low;
    if (! voiced)
        return false;

    // Learning: a plain mean of the first voiced frames, then an exponential
    // average over about twelve seconds.
    const float w = 1.0f / (learnedFrames + 1.0f);
    for (int b = 0; b < numBands; ++b)
    {
        const int first = bandFirstBin[(size_t) b], last = bandLastBin[(size_t) b];
        const auto mean = (float) ((cumulativePower[(size_t) last + 1] - cumulativePower[(size_t) first])
                                   / (double) (last - first + 1));
        const float l = 10.0f * std::log10 (mean * 4.0f * twoToMinus24 + 1e-14f);

        if (learnedFrames < 0.5f)
            bandLevel[(size_t) b] = l;
        else
            bandLevel[(size_t) b] += (l - bandLevel[(size_t) b]) * w;
    }
    learnedFrames = std::min (learnedFrames + 1.0f, learnFramesMax);
    return true;
}

void Engine::updateGains (bool voiced) noexcept
{
    frameCount = (int) ((unsigned) frameCount + 1u);

    // Refresh the correction while the voice is heard, and on every fourth
    // frame in pauses (so the gains then move a quarter as fast).
    if (voiced || frameCount % 4 == 0)
    {
        const float weight = correctionWeight (learnedFrames);
        std::array<float, numBands> correction {}, deviation {};
        correctionFor (bandLevel.data(), correction.data(), deviation.data(), bandsCarried);

        const auto started = beginPublishing();
        for (int b = 0; b < numBands; ++b)
        {
            targetGain[(size_t) b] = correction[(size_t) b] * weight;
            currentGain[(size_t) b] += limit (targetGain[(size_t) b] - currentGain[(size_t) b], gainStep);
            publishedDeviation[(size_t) b].store (deviation[(size_t) b], std::memory_order_relaxed);
            publishedVoice[(size_t) b].store (bandLevel[(size_t) b], std::memory_order_release);
        }
        publishedVoice[numBands].store (learnedFrames, std::memory_order_release);
        endPublishing (started);
        publishedWeight.store (weight, std::memory_order_relaxed);
    }

    amount += limit (amountTarget - amount, 0.2f);
    highPass = std::exp2 (std::log2 (highPass) + 0.25f * (std::log2 (highPassTarget) - std::log2 (highPass)));
    // The whole range in five frames, as Amount.
    tone += limit (toneTarget - tone, 0.4f * toneRange);

    refreshBinGains();
}

float Engine::toneShape (float bandX) noexcept
{
    // 1 kHz on the band axis: 6 log2 (1000 / 70).
    constexpr float pivot = 23.01937f;
    constexpr float last = (float) (numBands - 1);
    if (bandX <= pivot)
        return std::max (-1.0f, (bandX - pivot) / pivot);
    return std::min (1.0f, (bandX - pivot) / (last - pivot));
}

void Engine::refreshBinGains() noexcept
{
    // The tilt at the band edges, scaled as the correction is; exactly 0
    // (and then left out) at Tone 0.
    const float tilt = tone == 0.0f ? 0.0f : tone * correctionWeight (learnedFrames) * amount;

    std::array<float, numBands> applied {};
    for (int b = 0; b < numBands; ++b)
    {
        applied[(size_t) b] = currentGain[(size_t) b] * amount;
        if (tilt != 0.0f)
            applied[(size_t) b] += tilt * toneShape ((float) b);
        publishedGain[(size_t) b].store (applied[(size_t) b], std::memory_order_relaxed);
    }

    // The bin gains depend only on the applied band gains, the tilt and the
    // corner: in pauses and once the glides have settled they do not change.
    if (binGainsValid && applied == binGainsApplied && highPass == binGainsHighPass && tilt == binGainsTone)
        return;

    binGainsValid = true;
    binGainsApplied = applied;
    binGainsHighPass = highPass;
    binGainsTone = tilt;

    // The gain in dB per bin, as a power of two: 10^(dB/20) = 2^(dB log2(10) / 20).
    constexpr float log2TenOver20 = 0.16609640474436813f;
    float* gains = binGain.data();
    for (int k = 0; k < numBins; ++k)
    {
        float db = 0.0f;
        const int i = binBandIndex[(size_t) k];
        if (i >= 0)
        {
            const float x = binBandX[(size_t) k];
            db = applied[(size_t) i] + (applied[(size_t) i + 1] - applied[(size_t) i]) * (x - (float) i);
        }
        else if (tilt != 0.0f)
        {
            // Beyond the bands the tilt holds its edge value.
            db = binFrequency[(size_t) k] < 70.0 ? -tilt : tilt;
        }
        gains[k] = db * log2TenOver20;
    }
    exp2InPlace (gains, numBins);

    if (highPass > 20.5f)
    {
        // Third-order Butterworth magnitude as a real gain: 18 dB per
        // octave with no phase shift.
        for (int k = 0; k < numBins; ++k)
        {
            const auto r = (float) ((double) highPass / std::max (binFrequency[(size_t) k], 0.001));
            const float r3 = r * r * r;
            gains[k] = gains[k] / std::sqrt (r3 * r3 + 1.0f);
        }
    }
}

void Engine::resynthesise() noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        // Real gains keep the spectrum conjugate-symmetric; the mirrored half
        // is implied by the real inverse transform.
        auto* bins = spectrum[(size_t) c].get();
        const float* gains = binGain.data();
        for (int k = 0; k < numBins; ++k)
            bins[k] *= gains[k];

        float* frameData = scratch.get();
        fft.inverse (bins, frameData);

        float* out = outputRing[(size_t) c].data();
        const float* w = window.data();
        const int tail = fftSize - ringPos;
        for (int n = 0; n < tail; ++n)
            out[ringPos + n] += frameData[n] * w[n] * overlapGain;
        for (int n = tail; n < fftSize; ++n)
            out[n - tail] += frameData[n] * w[n] * overlapGain;
    }
}

} // namespace lirovan
