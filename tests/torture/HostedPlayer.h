/*
 * Feeds a seeded Talker voice through a prepared hosted plug-in, one block per entry of the
 * caller's size list, and scans every output block with OutputCheck. When identity is expected,
 * each block's input is recorded first and each output sample is compared with the input from
 * `delay` samples earlier. One buffer sized to the largest block is reused, and each call gets
 * only its first n samples. The optional beforeBlock callback runs before the block is filled, so
 * callers can change parameters between blocks.
 */
#pragma once

#include "TortureSupport.h"

#include <functional>

namespace torture
{
    // Plays a voice through a prepared hosted plug-in in blocks of the given
    // sizes (0 included) and checks every output sample. With
    // expectIdentity, each output sample must equal the input of `delay`
    // samples before (silence before that).
    struct PlayResult
    {
        OutputCheck check;
        double maxIdentityError = 0.0;
        // Stays -1 when every compared sample matched exactly, since an error of 0 never replaces
        // the starting maximum of 0.
        std::int64_t worstAt = -1;
    };

    inline PlayResult play (Hosted& host, double rate, const std::vector<int>& sizes, bool expectIdentity,
                            std::uint32_t seed = 1,
                            const std::function<void (size_t block)>& beforeBlock = {}, int delay = latency)
    {
        const int channels = host.channels();
        // Starts at 1 so a list of only empty blocks still allocates a one-sample buffer.
        int largest = 1;
        std::int64_t total = 0;
        for (int n : sizes)
        {
            largest = std::max (largest, n);
            total += n;
        }

        std::vector<std::vector<float>> input ((size_t) channels);
        if (expectIdentity)
            for (auto& v : input)
                v.reserve ((size_t) total);

        Talker voice (rate, seed);
        juce::AudioBuffer<float> buffer (channels, largest);
        juce::MidiBuffer midi;
        PlayResult result;
        std::int64_t position = 0;

        for (size_t b = 0; b < sizes.size(); ++b)
        {
            const int n = sizes[b];
            if (beforeBlock)
                beforeBlock (b);

            voice.fill (buffer, 0, n);
            if (expectIdentity)
                for (int c = 0; c < channels; ++c)
                    input[(size_t) c].insert (input[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);

            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);
            host->processBlock (block, midi);
            result.check.scan (block, channels, n, position);

            if (expectIdentity)
            {
                for (int c = 0; c < channels; ++c)
                {
                    const auto* out = block.getReadPointer (c);
                    for (int i = 0; i < n; ++i)
                    {
                        const auto t = position + i;
                        // For example, with a delay of 4096, output sample 5000 must equal input
                        // sample 904, and outputs 0 to 4095 must be silence.
                        const float expected = t >= delay ? input[(size_t) c][(size_t) (t - delay)] : 0.0f;
                        const double error = std::abs ((double) out[i] - (double) expected);
                        // Written as a negated comparison so a NaN error is also recorded.
                        // Non-finite errors are stored as 1e30.
                        if (! (error <= result.maxIdentityError))
                        {
                            result.maxIdentityError = std::isfinite (error) ? error : 1.0e30;
                            result.worstAt = t;
                        }
                    }
                }
            }
            position += n;
        }
        return result;
    }
}
