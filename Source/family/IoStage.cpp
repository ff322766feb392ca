#include "IoStage.h"
#include "Settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #include <xmmintrin.h>
 #define FAMILY_IO_SSE2 1
#endif

namespace family
{
namespace
{
inline float gainOf (const std::atomic<float>* decibels) noexcept
{
    return decibels != nullptr ? juce::Decibels::decibelsToGain (decibels->load (std::memory_order_relaxed))
                               : 1.0f;
}

inline bool isOn (const std::atomic<float>* value) noexcept
{
    return value != nullptr && value->load (std::memory_order_relaxed) > 0.5f;
}

inline bool nearUnity (float gain) noexcept
{
    return std::abs (gain - 1.0f) <= 1.0e-6f;
}

// The largest magnitude in a block; NaN samples are passed over.
float peakMagnitude (const float* x, int n) noexcept
{
    float peak = 0.0f;
    int i = 0;
#if FAMILY_IO_SSE2
    const __m128 signMask = _mm_set1_ps (-0.0f);
    __m128 lanes = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        lanes = _mm_max_ps (_mm_andnot_ps (signMask, _mm_loadu_ps (x + i)), lanes); // keeps lanes on NaN
    alignas (16) float l[4];
    _mm_store_ps (l, lanes);
    for (float v : l)
        peak = v > peak ? v : peak;
#endif
    for (; i < n; ++i)
    {
        const float v = std::abs (x[i]);
        peak = v > peak ? v : peak;
    }
    return peak;
}

inline float finiteOrZero (float x) noexcept
{
    return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f;
}

// NaN and the infinities become 0; finite samples are left untouched.
void zeroNonFinite (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = finiteOrZero (x[i]);
}

// A linear ramp from `from` (exactly, at sample 0) towards `to` over
// the block, on every channel of the view.
void applyGainRamp (juce::AudioBuffer<float>& view, float from, float to) noexcept
{
    const int n = view.getNumSamples();
    const float step = to - from;
    for (int ch = 0; ch < view.getNumChannels(); ++ch)
    {
        auto* samples = view.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            samples[i] *= from + static_cast<float> (i) * step / static_cast<float> (n);
    }
}
}

//==========================================================================
IoStage::IoStage()
{
    for (auto& line : dryLine)
        line.assign ((size_t) dryLength, 0.0f);
}

void IoStage::prepare (double newSampleRate, int maximumBlockSize)
{
    truePeak.store (truePeakPreferred());
    sampleRate = newSampleRate;

    // The block and the delay behind it must both fit.
    const int longest = juce::jlimit (0, 1 << 24, maximumBlockSize);
    int length = 65536;
    while (length < longest + longestDelay)
        length *= 2;
    dryLength = length;
    dryMask = length - 1;
    for (auto& line : dryLine)
        line.assign ((size_t) dryLength, 0.0f);
    for (auto& line : fadedLine)
        line.assign ((size_t) dryLength, 0.0f);
    dryWrite = 0;

    latencyFadeLength = std::max (1, (int) std::lround (newSampleRate * 0.015));
    delayKnown = false;
    blockFading = false;

    // Prepared while bypassed: start fully dry, without a fade.
    bypassMix = isOn (bypassSwitch) ? 1.0f : 0.0f;
    fullyBypassed = false;
    releaseHold = 0;
    releasedThisBlock = false;

    beforeWeigher.reset();
    afterWeigher.reset();

    matchDb = 0.0f;
    beforePower = afterPower = 0.0;
    matchPrimed = false;

    appliedInGain = gainOf (inGainDb);
    appliedOutGain = gainOf (outGainDb);

    matchReadout.store (0.0f);
}

void IoStage::reset() noexcept
{
    for (auto& line : dryLine)
        std::fill (line.begin(), line.end(), 0.0f);

    // The learned powers and the correction stay; only the filters'
    // memory of the old audio goes.
    beforeWeigher.reset();
    afterWeigher.reset();

    releaseHold = 0;
    releasedThisBlock = false;

    inTap.clearHistory();
    outTap.clearHistory();
}

void IoStage::writeDry (const juce::AudioBuffer<float>& view, int latencySamples) noexcept
{
    const int n = view.getNumSamples();
    const int m = std::min (view.getNumChannels(), 2);

    // Keep the raw input; the dry sample that lines up with output sample
    // k sits `latency` samples behind it. A non-finite sample is kept as
    // 0: the line feeds the bypass and the gain match.
    const int w0 = dryWrite;
    for (int ch = 0; ch < m; ++ch)
    {
        const auto* samples = view.getReadPointer (ch);
        auto* line = dryLine[(size_t) ch].data();
        // In stretches up to the wrap; of a block longer than the line
        // only its last samples would stay anyway.
        for (int i = std::max (0, n - dryLength); i < n;)
        {
            const int at = (w0 + i) & dryMask;
            const int run = std::min (n - i, dryLength - at);
            for (int j = 0; j < run; ++j)
                line[at + j] = finiteOrZero (samples[i + j]);
            i += run;
        }
    }
    dryWrite = (w0 + n) & dryMask;
    const int delay = juce::jlimit (0, longestDelay, latencySamples);
    blockDryStart = (w0 - delay) & dryMask;

    if (! delayKnown || ! (latencyFadeLength > 0))
    {
        delayKnown = true;
        fadeFromDelay = fadeToDelay = delay;
        fadePosition = std::max (1, latencyFadeLength);
    }
    else if (delay != fadeToDelay)
    {
        // Back to the delay a running fade came from: the same fade
        // turns round from where it is.
        fadePosition = (delay == fadeFromDelay && fadePosition < latencyFadeLength) ? latencyFadeLength - fadePosition : 0;
        fadeFromDelay = fadeToDelay;
        fadeToDelay = delay;
    }

    blockFadeStart = fadePosition;
    blockFading = fadePosition < latencyFadeLength;
    if (! blockFading)
        return;

    const int oldStart = (w0 - fadeFromDelay) & dryMask;
    for (int ch = 0; ch < m; ++ch)
    {
        const auto* line = dryLine[(size_t) ch].data();
        auto* faded = fadedLine[(size_t) ch].data();
        for (int k = 0; k < n; ++k)
            faded[(blockDryStart + k) & dryMask] = line[(oldStart + k) & dryMask] * latencyFadeOutGain (k)
                + line[(blockDryStart + k) & dryMask] * latencyFadeInGain (k);
    }
    fadePosition = (int) std::min ((long long) latencyFadeLength, (long long) fadePosition + n);
}

void IoStage::playDry (juce::AudioBuffer<float>& view) noexcept
{
    const int n = view.getNumSamples();
    const int m = std::min (view.getNumChannels(), 2);
    for (int ch = 0; ch < m; ++ch)
    {
        auto* samples = view.getWritePointer (ch);
        const auto* line = blockLine()[(size_t) ch].data();
        for (int k = 0; k < n; ++k)
            samples[k] = line[(blockDryStart + k) & dryMask];
    }
}

void IoStage::delayOnly (juce::AudioBuffer<float>& view, int latencySamples) noexcept
{
    writeDry (view, latencySamples);
    playDry (view);
    for (int ch = 2; ch < view.getNumChannels(); ++ch)
        zeroNonFinite (view.getWritePointer (ch), view.getNumSamples());
    feedMeter (inTap, view);
    feedMeter (outTap, view);
    matchReadout.store (0.0f, std::memory_order_relaxed);
}

bool IoStage::beginBlock (juce::AudioBuffer<float>& view, int latencySamples) noexcept
{
    const int n = view.getNumSamples();

    blockBypassed = isOn (bypassSwitch);
    releasedThisBlock = false;

    writeDry (view, latencySamples);

    if (blockBypassed && bypassMix >= 1.0f)
    {
        fullyBypassed = true;
        releaseHold = 0;
        playDry (view);
        for (int ch = 2; ch < view.getNumChannels(); ++ch)
            zeroNonFinite (view.getWritePointer (ch), n);
        feedMeter (inTap, view);
        feedMeter (outTap, view);
        matchReadout.store (0.0f, std::memory_order_relaxed);
        return false;
    }

    // Released from full bypass: the owner's history is from before the
    // bypass, so the output stays dry until the main step has refilled
    // its latency with what came after, then fades as usual.
    if (fullyBypassed)
    {
        fullyBypassed = false;
        releasedThisBlock = true;
        releaseHold = juce::jlimit (0, longestDelay, latencySamples);
    }

    float gIn = gainOf (inGainDb);

    // An input-gain change moves the after-power at once, so the match
    // answers it without waiting for the power smoothing.
    if (matchPrimed && appliedInGain > 1.0e-6f && std::abs (gIn - appliedInGain) > 1.0e-6f)
    {
        const double ratio = static_cast<double> (gIn) / static_cast<double> (appliedInGain);
        afterPower *= ratio * ratio;
    }

    if (nearUnity (appliedInGain) && nearUnity (gIn))
        gIn = 1.0f;
    else
        applyGainRamp (view, appliedInGain, gIn);
    appliedInGain = gIn;

    feedMeter (inTap, view);

    // From here on a non-finite input sample counts as silence.
    for (int ch = 0; ch < view.getNumChannels(); ++ch)
        zeroNonFinite (view.getWritePointer (ch), n);
    return true;
}

void IoStage::endBlock (juce::AudioBuffer<float>& view) noexcept
{
    const int n = view.getNumSamples();
    const int m = std::min (view.getNumChannels(), 2);

    // A main step that overflowed counts as silence where it did.
    for (int ch = 0; ch < view.getNumChannels(); ++ch)
        zeroNonFinite (view.getWritePointer (ch), n);

    double before = 0.0, after = 0.0;
    weighBlock (view, before, after);

    const bool matchActive = isOn (matchSwitch) && ! isOn (holdSwitch);

    // Silence holds the match still instead of driving it to +24 dB; a
    // block with a non-finite measurement is passed over the same way.
    if (std::isfinite (before) && std::isfinite (after) && ! (before < 1.0e-7))
    {
        if (matchPrimed)
        {
            const double a = 1.0 - std::exp (-n / sampleRate);
            beforePower += a * (before - beforePower);
            afterPower += a * (after - afterPower);
        }
        else
        {
            beforePower = before;
            afterPower = std::max (after, 1.0e-12);
            matchPrimed = true;
        }

        const auto target = juce::jlimit (-24.0f, 24.0f,
                                          static_cast<float> (10.0 * std::log10 (beforePower / std::max (afterPower, 1.0e-12))));
        matchDb = static_cast<float> (matchDb + (target - matchDb) * (1.0 - std::exp (-4.0 * n / sampleRate)));
    }

    float gOut = (matchActive ? juce::Decibels::decibelsToGain (matchDb) : 1.0f) * gainOf (outGainDb);
    if (nearUnity (appliedOutGain) && nearUnity (gOut))
        gOut = 1.0f;
    else
        applyGainRamp (view, appliedOutGain, gOut);
    appliedOutGain = gOut;

    if (blockBypassed || bypassMix > 0.0f)
    {
        const auto step = static_cast<float> (1.0 / (sampleRate * 0.008));
        const float target = blockBypassed ? 1.0f : 0.0f;
        for (int k = 0; k < n; ++k)
        {
            const int dry = (blockDryStart + k) & dryMask;
            if (releaseHold > 0)
            {
                --releaseHold;
                for (int ch = 0; ch < m; ++ch)
                    view.getWritePointer (ch)[k] = blockLine()[(size_t) ch][(size_t) dry];
                continue;
            }
            bypassMix += juce::jlimit (-step, step, target - bypassMix);
            for (int ch = 0; ch < m; ++ch)
            {
                auto& sample = view.getWritePointer (ch)[k];
                sample = sample * (1.0f - bypassMix) + blockLine()[(size_t) ch][(size_t) dry] * bypassMix;
            }
        }
    }

    // The gains can carry a huge finite sample past the float range;
    // nothing that is no number leaves the stage.
    for (int ch = 0; ch < view.getNumChannels(); ++ch)
        zeroNonFinite (view.getWritePointer (ch), n);

    feedMeter (outTap, view);

    matchReadout.store (matchActive ? matchDb : 0.0f, std::memory_order_relaxed);
}

void IoStage::weighBlock (const juce::AudioBuffer<float>& view, double& before, double& after) noexcept
{
    const int n = view.getNumSamples();
    const int m = std::min (view.getNumChannels(), 2);

    // The raw input that lines up with this block's output, so the two
    // powers compare the same stretch of sound.
    const int first = std::min (n, dryLength - blockDryStart);
    Weigher::Run runs[2];
    for (int r = 0; r < 2; ++r)
        for (int ch = 0; ch < 2; ++ch)
            runs[r].channel[ch] = ch < m ? blockLine()[(size_t) ch].data() + (r == 0 ? blockDryStart : 0) : nullptr;
    runs[0].length = first;
    runs[1].length = n - first;
    const int runCount = runs[1].length > 0 ? 2 : 1;

    if (m == 2)
    {
        const float* const processed[2] { view.getReadPointer (0), view.getReadPointer (1) };
        Weigher::powerOfPair (beforeWeigher, runs, runCount, afterWeigher, processed, sampleRate, before, after);
    }
    else
    {
        before = beforeWeigher.power (runs, runCount, m, sampleRate);
        after = afterWeigher.power (view, sampleRate);
    }
}

//==========================================================================
void IoStage::feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& buffer) noexcept
{
    const int c = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const int measured = std::min (c, 2);

    tap.channels.store (measured, std::memory_order_relaxed);
    if (c < 1)
    {
        tap.add (0, 0.0f, n);
        return;
    }

    constexpr float nearFull = 0.9995f;
    bool clipped = false;

    // The detectors stood still while sample peak was read; what they
    // hold is old audio, not the sound just before this block.
    const bool usesTruePeak = truePeak.load (std::memory_order_relaxed);
    if (usesTruePeak && ! tap.truePeakFed)
        for (auto& detector : tap.detector)
        {
            detector.history.fill (0.0f);
            detector.position = 0;
        }
    tap.truePeakFed = usesTruePeak;

    for (int ch = 0; ch < measured; ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);
        auto& run = tap.flatRun[ch];
        auto& detector = tap.detector[ch];
        float blockPeak = 0.0f;

        blockPeak = peakMagnitude (samples, n);

        // Only a block that comes near full scale needs the sample-by-
        // sample clip test; any other block ends every run.
        if (blockPeak < nearFull)
        {
            if (n > 0)
                run = 0;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float magnitude = std::abs (samples[i]);

                if (magnitude > 1.0f)
                {
                    clipped = true;
                }
                else if (magnitude >= nearFull)
                {
                    // The third and every further consecutive full-scale
                    // sample counts: a flat top means the signal was cut.
                    if (run >= 2)
                        clipped = true;
                    if (run < INT_MAX)
                        ++run;
                }
                else
                {
                    run = 0; // also for NaN: it is no full-scale sample
                }
            }
        }

        // The interpolated peaks include each sample's own magnitude.
        if (usesTruePeak)
            blockPeak = detector.pushBlock (samples, n);

        tap.add (ch, blockPeak, n);
    }

    if (clipped)
        tap.clip.store (true, std::memory_order_relaxed);
}

std::uint64_t IoStage::MeterTap::pack (float peak, int samples) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &peak, sizeof bits);
    return ((std::uint64_t) bits << 32) | (std::uint32_t) std::max (samples, 0);
}

float IoStage::MeterTap::peakOf (std::uint64_t word) noexcept
{
    const auto bits = (std::uint32_t) (word >> 32);
    float peak;
    std::memcpy (&peak, &bits, sizeof peak);
    return peak;
}

int IoStage::MeterTap::samplesOf (std::uint64_t word) noexcept
{
    return (int) (word & 0x7fffffffu);
}

void IoStage::MeterTap::add (int channel, float peak, int samples) noexcept
{
    auto& word = peakAndSamples[channel];
    auto current = word.load (std::memory_order_relaxed);
    for (;;)
    {
        const float held = peakOf (current);
        // A NaN block peak fails "peak > held" and leaves the old peak;
        // a NaN held (never written here) gives way to anything.
        float raised = std::isnan (held) || peak > held ? peak : held;
        if (std::isnan (raised))
            raised = 0.0f;
        const int count = samplesOf (current);
        const int counted = samples > INT_MAX - count ? INT_MAX : count + samples;
        if (word.compare_exchange_weak (current, pack (raised, counted), std::memory_order_relaxed))
            return;
    }
}

IoStage::MeterTap::Reading IoStage::MeterTap::take() noexcept
{
    Reading r;
    r.channels = channels.load (std::memory_order_relaxed);
    r.clip = clip.exchange (false, std::memory_order_relaxed);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto word = peakAndSamples[ch].exchange (0, std::memory_order_relaxed);
        r.peak[ch] = peakOf (word);
        r.samples[ch] = samplesOf (word);
    }
    return r;
}

void IoStage::MeterTap::clearHistory() noexcept
{
    flatRun[0] = flatRun[1] = 0;
    for (auto& d : detector)
    {
        d.history.fill (0.0f);
        d.position = 0;
    }
}
}
