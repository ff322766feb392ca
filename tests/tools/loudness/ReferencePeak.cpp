/*
 * Measures a true peak independently of the tool's own meter. Each channel is upsampled 16 times
 * by its own libsoxr resampler. The largest absolute output sample over all channels is returned
 * in dB.
 */
#include "ReferencePeak.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace rendertest
{
    double referenceTruePeakDb (const juce::AudioBuffer<float>& samples)
    {
        float peak = 0.0f;
        const size_t length = (size_t) samples.getNumSamples();
        // One buffer sized for the 16x output of a whole channel, plus room for the tail, serves
        // both calls on every channel.
        std::vector<float> out (length * 16 + 4096);
        for (int c = 0; c < samples.getNumChannels(); ++c)
        {
            soxr_error_t error = nullptr;
            const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
            const auto runtime = soxr_runtime_spec (1);
            // Rates are relative (1 in, 16 out), and there is one channel per resampler, so the
            // interleaved format is simply the channel's plain sample array.
            soxr_t resampler = soxr_create (1.0, 16.0, 1, &error, &io, &quality, &runtime);
            if (resampler == nullptr || error != nullptr)
                throw std::runtime_error ("soxr_create failed");

            size_t made = 0;
            soxr_process (resampler, samples.getReadPointer (c), length, nullptr, out.data(), out.size(), &made);
            for (size_t i = 0; i < made; ++i)
                peak = std::max (peak, std::abs (out[i]));
            soxr_process (resampler, nullptr, 0, nullptr, out.data(), out.size(), &made); // what it holds back
            for (size_t i = 0; i < made; ++i)
                peak = std::max (peak, std::abs (out[i]));
            soxr_delete (resampler);
        }
        // The peak is linear; 0.5 gives about -6.02. An all-zero buffer gives log10 (0), which is
        // negative infinity.
        return 20.0 * std::log10 (peak);
    }
}
