#include "TruePeakLimiter.h"
#include "TruePeak16x.h"

#include <algorithm>
#include <cmath>

namespace lirovan::render
{
    TruePeakLimiter::TruePeakLimiter (int channels, double sampleRate, float ceilingLevel)
        : numChannels (channels), rate (sampleRate), ceiling (ceilingLevel),
          lookahead (std::max (1, (int) std::lround (0.003 * sampleRate))),
          reachAhead (truePeak16x::reach),
          release (std::exp (-1.0 / (0.1 * sampleRate))),
          input ((size_t) channels, std::vector<float> ((size_t) truePeak16x::reach - 1, 0.0f)), // silence before the start
          base (-(truePeak16x::reach - 1)),
          holds ((size_t) lookahead + 1, 1.0f)
    {
    }

    int TruePeakLimiter::process (const float* const* in, int count, float* const* out)
    {
        for (int c = 0; c < numChannels; ++c)
            input[(size_t) c].insert (input[(size_t) c].end(), in[c], in[c] + count);
        taken += count;
        return emit (out);
    }

    int TruePeakLimiter::finish (float* const* out)
    {
        // Silence after the end lets the last frames' peaks and gains be known.
        for (auto& samples : input)
            samples.resize (samples.size() + (size_t) latency(), 0.0f);
        taken += latency();
        return emit (out);
    }

    int TruePeakLimiter::emit (float* const* out)
    {
        const long long detectable = taken - reachAhead;
        const int count = (int) std::max (0LL, detectable - detected);
        framePeak.assign ((size_t) count, 0.0f);
        channelPeak.resize ((size_t) count);
        for (int c = 0; c < numChannels; ++c)
        {
            truePeak16x::framePeaks (input[(size_t) c].data() + (detected - base), count, ceiling, channelPeak.data());
            for (int i = 0; i < count; ++i)
                framePeak[(size_t) i] = std::max (framePeak[(size_t) i], channelPeak[(size_t) i]);
        }

        const int window = lookahead + 1;
        int written = 0;
        for (int i = 0; i < count; ++i)
        {
            // A frame's peak covers the points up to the next sample; the
            // frame before shares the interval that ends on it.
            const long long t = detected + i;
            const float peak = std::max (framePeak[(size_t) i], previousPeak);
            previousPeak = framePeak[(size_t) i];
            const float needed = peak > ceiling ? ceiling / peak : 1.0f;

            while (! lowest.empty() && lowest.back().second >= needed)
                lowest.pop_back();
            lowest.emplace_back (t, needed);
            while (lowest.front().first < t - lookahead)
                lowest.pop_front();
            // Frame s = t - lookahead: the lowest gain needed in s .. s + lookahead,
            // averaged over the window that ends at s: a ramp that reaches each
            // needed gain by its frame, and never rises above it. The ramp
            // starts before the first frame, so that a peak at the start is
            // met too.
            const long long s = t - lookahead;
            const float hold = lowest.front().second;
            auto& slot = holds[(size_t) ((s + window) % window)];
            if (slot < 1.0f)
            {
                deficit -= 1.0 - slot;
                --belowOne;
            }
            slot = hold;
            if (hold < 1.0f)
            {
                deficit += 1.0 - hold;
                ++belowOne;
            }
            if (belowOne == 0)
                deficit = 0.0;
            const double ramp = belowOne == 0 ? 1.0 : 1.0 - deficit / window;

            // The release heads a little past 1 so that it gets there, in
            // about two and a half time constants, and stops there.
            constexpr double releaseAim = 1.05;
            gain = std::min ({ ramp, 1.0, releaseAim - (releaseAim - gain) * release });
            if (s < 0)
                continue;
            const float g = (float) gain;
            for (int c = 0; c < numChannels; ++c)
                out[c][written] = input[(size_t) c][(size_t) (s - base)] * g;
            ++written;

            if (g < 1.0f)
            {
                const double reduction = -20.0 * std::log10 ((double) g);
                largestReduction = std::max (largestReduction, reduction);
                reductionSum += reduction;
                framesAbove1Db += reduction > 1.0 ? 1 : 0;
            }
        }
        detected += count;
        emitted += written;

        // What is still needed: the frames not yet out, and the taps before the next peak.
        const long long keepFrom = std::min (emitted, detected - (reachAhead - 1));
        if (keepFrom - base > (1 << 16))
        {
            for (auto& samples : input)
                samples.erase (samples.begin(), samples.begin() + (keepFrom - base));
            base = keepFrom;
        }
        return written;
    }

    TruePeakLimiter::Figures TruePeakLimiter::figures() const
    {
        Figures f;
        f.largestReductionDb = largestReduction;
        f.meanReductionDb = emitted > 0 ? reductionSum / (double) emitted : 0.0;
        f.secondsAbove1Db = (double) framesAbove1Db / rate;
        return f;
    }
}
