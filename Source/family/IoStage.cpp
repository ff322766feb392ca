#include "IoStage.h"
#include "Settings.h"

#include <algorithm>
#include <climits>
#include <cmath>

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
    double IoStage::Weigher::power (const juce::AudioBuffer<float>& buffer, double rate) noexcept
    {
        const int channels = buffer.getNumChannels();
        const int n = buffer.getNumSamples();
        if (channels < 1 || n < 1)
            return 0.0;

        if (rate != designRate) // also true when either is NaN
        {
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
                highPass.b2 = highPass.b0;
                highPass.a1 = -2.0 * c / a0;
                highPass.a2 = (1.0 - alpha) / a0;
            }
        }

        const int measured = std::min (channels, 2);
        double sum = 0.0;
        for (int ch = 0; ch < measured; ++ch)
        {
            const auto* samples = buffer.getReadPointer (ch);
            auto& s1 = shelf.state[ch];
            auto& s2 = highPass.state[ch];
            for (int i = 0; i < n; ++i)
            {
                const double x = samples[i];
                const double y1 = shelf.b0 * x + s1[0];
                s1[0] = shelf.b1 * x - shelf.a1 * y1 + s1[1];
                s1[1] = shelf.b2 * x - shelf.a2 * y1;
                const double y2 = highPass.b0 * y1 + s2[0];
                s2[0] = highPass.b1 * y1 - highPass.a1 * y2 + s2[1];
                s2[1] = highPass.b2 * y1 - highPass.a2 * y2;
                sum += y2 * y2;
            }
        }

        const double result = sum / (static_cast<double> (n) * (channels > 1 ? 2.0 : 1.0));

        // A non-finite sample would otherwise live on in the recursive
        // states for good; start them afresh instead.
        if (! std::isfinite (result))
            reset();

        return result;
    }

    void IoStage::Weigher::reset() noexcept
    {
        for (auto* stage : { &shelf, &highPass })
            for (auto& channel : stage->state)
                channel[0] = channel[1] = 0.0;
    }

    //==========================================================================
    IoStage::IoStage()
    {
        for (auto& line : dryLine)
            line.assign (dryLength, 0.0f);
    }

    void IoStage::prepare (double newSampleRate)
    {
        truePeak.store (truePeakPreferred());
        sampleRate = newSampleRate;

        for (auto& line : dryLine)
            std::fill (line.begin(), line.end(), 0.0f);
        dryWrite = 0;

        // Prepared while bypassed: start fully dry, without a fade.
        bypassMix = isOn (bypassSwitch) ? 1.0f : 0.0f;

        beforeWeigher.reset();
        afterWeigher.reset();

        matchDb = 0.0f;
        beforePower = afterPower = 0.0;
        matchPrimed = false;

        appliedInGain = gainOf (inGainDb);
        appliedOutGain = gainOf (outGainDb);

        matchReadout.store (0.0f);
    }

    bool IoStage::beginBlock (juce::AudioBuffer<float>& view, int latencySamples) noexcept
    {
        const int n = view.getNumSamples();
        const int m = std::min (view.getNumChannels(), 2);

        blockBypassed = isOn (bypassSwitch);

        // Keep the raw input; the dry sample that lines up with output sample
        // k sits `latency` samples behind it.
        const auto w0 = dryWrite;
        for (int ch = 0; ch < m; ++ch)
        {
            const auto* samples = view.getReadPointer (ch);
            auto* line = dryLine[(size_t) ch].data();
            for (int i = 0; i < n; ++i)
                line[static_cast<std::uint16_t> (w0 + i)] = samples[i];
        }
        dryWrite = static_cast<std::uint16_t> (w0 + n);
        const int delay = juce::jlimit (0, 32768, latencySamples);
        blockDryStart = static_cast<std::uint16_t> (w0 - delay);

        if (blockBypassed && bypassMix >= 1.0f)
        {
            for (int ch = 0; ch < m; ++ch)
            {
                auto* samples = view.getWritePointer (ch);
                const auto* line = dryLine[(size_t) ch].data();
                for (int k = 0; k < n; ++k)
                    samples[k] = line[static_cast<std::uint16_t> (blockDryStart + k)];
            }
            feedMeter (inTap, view);
            feedMeter (outTap, view);
            matchReadout.store (0.0f, std::memory_order_relaxed);
            return false;
        }

        float gIn = gainOf (inGainDb);

        // An input-gain change moves the after-power at once, so the match
        // answers it without waiting for the power smoothing.
        if (matchPrimed && appliedInGain > 1.0e-6f && std::abs (gIn - appliedInGain) > 1.0e-6f)
        {
            const double ratio = static_cast<double> (gIn) / static_cast<double> (appliedInGain);
            afterPower *= ratio * ratio;
        }

        blockBefore = beforeWeigher.power (view, sampleRate);

        if (nearUnity (appliedInGain) && nearUnity (gIn))
            gIn = 1.0f;
        else
            applyGainRamp (view, appliedInGain, gIn);
        appliedInGain = gIn;

        feedMeter (inTap, view);
        return true;
    }

    void IoStage::endBlock (juce::AudioBuffer<float>& view) noexcept
    {
        const int n = view.getNumSamples();
        const int m = std::min (view.getNumChannels(), 2);

        const double before = blockBefore;
        const double after = afterWeigher.power (view, sampleRate);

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
                bypassMix += juce::jlimit (-step, step, target - bypassMix);
                const auto dry = static_cast<std::uint16_t> (blockDryStart + k);
                for (int ch = 0; ch < m; ++ch)
                {
                    auto& sample = view.getWritePointer (ch)[k];
                    sample = sample * (1.0f - bypassMix) + dryLine[(size_t) ch][dry] * bypassMix;
                }
            }
        }

        feedMeter (outTap, view);

        matchReadout.store (matchActive ? matchDb : 0.0f, std::memory_order_relaxed);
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
            tap.samples.fetch_add (n, std::memory_order_relaxed);
            return;
        }

        constexpr float nearFull = 0.9995f;
        bool clipped = false;

        for (int ch = 0; ch < measured; ++ch)
        {
            const bool usesTruePeak = truePeak.load (std::memory_order_relaxed);
            const auto* samples = buffer.getReadPointer (ch);
            auto& run = tap.flatRun[ch];
            auto& detector = tap.detector[ch];
            float blockPeak = 0.0f;

            for (int i = 0; i < n; ++i)
            {
                const float x = samples[i];
                const float magnitude = std::abs (x);
                const float value = usesTruePeak ? detector.push (x) : magnitude;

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

                // A NaN magnitude is no peak: the comparison passes it over.
                if (value > blockPeak)
                    blockPeak = value;
            }

            auto& peak = tap.peak[ch];
            auto current = peak.load (std::memory_order_relaxed);
            while ((blockPeak > current || std::isnan (current))
                   && ! peak.compare_exchange_weak (current, blockPeak, std::memory_order_relaxed))
            {
            }
        }

        tap.samples.fetch_add (n, std::memory_order_relaxed);
        if (clipped)
            tap.clip.store (true, std::memory_order_relaxed);
    }
}
