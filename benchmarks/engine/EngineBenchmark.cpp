// Cost of one spectral frame of the voice engine.

#include "Engine.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    // Every channel is fed fftSize samples of two summed sines, with one advance after each
    // sample, so the buffers hold signal before frames are timed.
    void fillWithVoice (lirovan::Engine& engine)
    {
        for (int i = 0; i < lirovan::Engine::fftSize; ++i)
        {
            const auto x = (float) (0.1 * std::sin (0.03 * i) + 0.05 * std::sin (0.11 * i));
            for (int c = 0; c < engine.numChannels; ++c)
                engine.exchange (c, x, false);
            engine.advance();
        }
    }

    void engineFrame (benchmark::State& state)
    {
        lirovan::Engine engine;
        engine.prepare (48000.0, (int) state.range (0));
        engine.applyPendingState();
        fillWithVoice (engine);

        // Only frame() is timed; setup and filling happen outside the loop. ClobberMemory stops
        // the compiler from dropping work whose results are never read.
        for (auto _ : state)
        {
            engine.frame();
            benchmark::ClobberMemory();
        }
        state.SetLabel (state.range (0) == 1 ? "mono" : "stereo");
    }

    // The per-bin gains made anew (as while Amount or Tone glide), without
    // and with a tone tilt.
    void binGainRefresh (benchmark::State& state)
    {
        lirovan::Engine engine;
        engine.prepare (48000.0, 1);
        lirovan::Engine::Voice voice {};
        for (int b = 0; b < lirovan::Engine::numBands; ++b)
            voice[(size_t) b] = -40.0f - (float) (b % 5);
        // The slot after the bands holds the voiced frame count, here 300 frames. The levels cycle
        // from -40 to -44 dB across the bands.
        voice[lirovan::Engine::numBands] = 300.0f;
        engine.loadState (voice);
        engine.applyPendingState();
        engine.tone = engine.toneTarget = (float) state.range (0);

        bool flip = false;
        for (auto _ : state)
        {
            flip = ! flip;
            // Amount switches between 0.7 and 0.71, so every refresh works from a value that just
            // changed, as it would during a glide.
            engine.amount = flip ? 0.7f : 0.71f;
            engine.refreshBinGains();
            benchmark::ClobberMemory();
        }
        state.SetLabel (state.range (0) == 0 ? "tone 0" : "tone 3 dB");
    }
}

BENCHMARK (engineFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (binGainRefresh)->Arg (0)->Arg (3)->Unit (benchmark::kMicrosecond);
