// The gain match's two stereo weighers over one block: the SSE2 kernel
// (one weigher after the other, two channels a register) against the AVX
// one (all four recursions in one register).

#include "Weigher.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
    template <bool avx>
    void weigherPair (benchmark::State& state)
    {
        if (avx && ! family::weigherKernels::avxAvailable())
        {
            state.SkipWithError ("this processor has no AVX");
            return;
        }

        const int n = (int) state.range (0);
        std::vector<float> signal[4];
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < n; ++i)
                signal[c].push_back ((float) (0.2 * std::sin (0.01 * (c + 1) * i)));

        family::Weigher first, second;
        first.design (48000.0);
        second.design (48000.0);
        const family::Weigher::Run runs[1] { { { signal[0].data(), signal[1].data() }, n } };
        const float* const after[2] { signal[2].data(), signal[3].data() };

        for (auto _ : state)
        {
            double sums[4] {};
            if (avx)
                family::weigherKernels::pairAvx (first, runs, 1, second, after, sums);
            else
                family::weigherKernels::pairPortable (first, runs, 1, second, after, sums);
            benchmark::DoNotOptimize (sums);
        }
        state.SetItemsProcessed (state.iterations() * n);
    }
}

BENCHMARK (weigherPair<false>)->Name ("weigherPair/sse2")->Arg (512)->Arg (4096);
BENCHMARK (weigherPair<true>)->Name ("weigherPair/avx")->Arg (512)->Arg (4096);
