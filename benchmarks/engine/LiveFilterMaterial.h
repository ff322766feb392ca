#pragma once

// What the live filter's benchmarks play: a voice-like second at the rate,
// and targets that move every hop (band curves drifting at 1.5 dB per
// second, with a 90 Hz high-pass), one per hop.

#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace livebench
{
    struct Material
    {
        std::vector<float> signal;
        std::vector<std::vector<float>> targets;

        explicit Material (double rate)
        {
            signal.resize ((size_t) rate);
            for (size_t i = 0; i < signal.size(); ++i)
            {
                const double s = (double) i / rate;
                signal[i] = (float) (0.1 * std::sin (2 * M_PI * 180 * s) + 0.05 * std::sin (2 * M_PI * 720 * s)
                                     + 0.02 * std::sin (2 * M_PI * 2900 * s));
            }

            lirovan::Engine tables;
            tables.prepare (rate, 1);
            const int hops = (int) (rate / lirovan::Engine::hopSize) + 1;
            for (int h = 0; h < hops; ++h)
            {
                std::vector<float> g ((size_t) lirovan::Engine::numBins);
                for (int k = 0; k < lirovan::Engine::numBins; ++k)
                {
                    const int i = tables.binBandIndex[(size_t) k];
                    const double x = tables.binBandX[(size_t) k];
                    const double db = i < 0 ? 0.0 : 9.0 * std::sin (2 * M_PI * x / 12.0 + 0.03 * h);
                    const double r = 90.0 / std::max (tables.binFrequency[(size_t) k], 0.001);
                    g[(size_t) k] = (float) (std::pow (10.0, db / 20.0) / std::sqrt (std::pow (r, 6.0) + 1.0));
                }
                targets.push_back (std::move (g));
            }
        }
    };
}
