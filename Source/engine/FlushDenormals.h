#pragma once

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
#endif

namespace lirovan
{
// Flushes denormal floats to zero for its lifetime, as hosts and the
// plug-in's audio callback do (the same FTZ and DAZ bits as JUCE 7.0.5's
// ScopedNoDenormals), so that code driving the engine away from a host
// computes exactly what the plug-in computes.
class FlushDenormals
{
public:
    FlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u);
#elif defined(__aarch64__)
        asm volatile("mrs %0, fpcr"
                     : "=r"(saved));
        const unsigned long long flushed = saved | (1ull << 24);
        asm volatile("msr fpcr, %0"
                     :
                     : "r"(flushed));
#endif
    }

    ~FlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0"
                     :
                     : "r"(saved));
#endif
    }

    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
#if defined(__aarch64__)
    unsigned long long saved = 0;
#else
    unsigned int saved = 0;
#endif
};
}
