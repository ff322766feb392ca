#pragma once

#include "Engine.h"

#include <cmath>
#include <functional>

namespace lirovan::test
{

    // Prepares an engine the way the processor does.
    inline void prepareLikeProcessor (Engine& engine, double rate, int channels)
    {
        engine.prepare (rate, channels);
        engine.applyPendingState();
        engine.amount = engine.amountTarget;
    }

    // Runs n samples of a signal (a function of the absolute sample index) into
    // every prepared channel, normal form; returns nothing, the engine keeps its
    // state. `start` is advanced by n.
    inline void feed (Engine& engine, const std::function<float (long)>& signal, long n, long& start)
    {
        for (long i = 0; i < n; ++i, ++start)
        {
            const float x = signal (start);
            for (int c = 0; c < engine.numChannels; ++c)
                engine.exchange (c, x, false);
            engine.advance();
        }
    }

    // A steady voice-like tone: partials at 200, 400, 800 and 1600 Hz, scaled by
    // a peak amplitude.
    inline std::function<float (long)> voiceLike (double rate, float amplitude)
    {
        return [rate, amplitude] (long t) {
            const double s = (double) t / rate;
            const double x = 0.5 * std::sin (2 * M_PI * 200 * s) + 0.3 * std::sin (2 * M_PI * 400 * s)
                + 0.15 * std::sin (2 * M_PI * 800 * s) + 0.05 * std::sin (2 * M_PI * 1600 * s);
            return (float) (amplitude * x);
        };
    }

    inline std::function<float (long)> sine (double rate, double frequency, float amplitude)
    {
        return [=] (long t) { return (float) (amplitude * std::sin (2 * M_PI * frequency * (double) t / rate)); };
    }

} // namespace lirovan::test
