// Cost of one spectral frame of the voice engine.

#include "Engine.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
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

        for (auto _ : state)
        {
            engine.frame();
            benchmark::ClobberMemory();
        }
        state.SetLabel (state.range (0) == 1 ? "mono" : "stereo");
    }
}

BENCHMARK (engineFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
