#include "RealTransform.h"

#include <fftw3.h>

#include <cstring>
#include <new>

namespace lirovan
{

struct RealTransform::Plans
{
    fftwf_plan forward = nullptr, inverse = nullptr;

    Plans()
    {
        // Plan on buffers of the same alignment as allocate() gives. ESTIMATE
        // plans in milliseconds; measuring would stall instance creation.
        auto time = allocateReal ((size_t) size);
        auto bins = allocateComplex ((size_t) numBins);
        auto* t = time.get();
        auto* f = reinterpret_cast<fftwf_complex*> (bins.get());
        forward = fftwf_plan_dft_r2c_1d (size, t, f, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        inverse = fftwf_plan_dft_c2r_1d (size, f, t, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (forward == nullptr || inverse == nullptr)
            throw std::bad_alloc();
    }
};

std::mutex& RealTransform::plannerLock()
{
    static std::mutex lock;
    return lock;
}

const RealTransform::Plans& RealTransform::sharedPlans()
{
    // FFTW's planner is not thread-safe: instances created on several
    // threads at once must not plan side by side. The lock covers this
    // plug-in's own planning; the host or another plug-in planning with the
    // same FFTW library in the same process is covered by FFTW's own lock,
    // switched on once before the first plan.
    static std::once_flag plannerMadeSafe;
    std::call_once (plannerMadeSafe, [] { fftwf_make_planner_thread_safe(); });
    const std::lock_guard<std::mutex> guard (plannerLock());
    static const RealTransform::Plans plans;
    return plans;
}

RealTransform::RealTransform() : plans (sharedPlans()) {}

void RealTransform::forward (float* time, std::complex<float>* spectrum) const noexcept
{
    fftwf_execute_dft_r2c (plans.forward, time, reinterpret_cast<fftwf_complex*> (spectrum));
}

void RealTransform::inverse (std::complex<float>* spectrum, float* time) const noexcept
{
    fftwf_execute_dft_c2r (plans.inverse, reinterpret_cast<fftwf_complex*> (spectrum), time);
    constexpr float scale = 1.0f / (float) size; // a power of two: exact
    for (int n = 0; n < size; ++n)
        time[n] *= scale;
}

void RealTransform::Free::operator() (void* p) const noexcept { fftwf_free (p); }

RealTransform::Buffer<float> RealTransform::allocateReal (size_t count)
{
    auto* p = static_cast<float*> (fftwf_malloc (sizeof (float) * count));
    if (p == nullptr)
        throw std::bad_alloc();
    std::memset (p, 0, sizeof (float) * count);
    return Buffer<float> (p);
}

RealTransform::Buffer<std::complex<float>> RealTransform::allocateComplex (size_t count)
{
    auto* p = static_cast<std::complex<float>*> (fftwf_malloc (sizeof (std::complex<float>) * count));
    if (p == nullptr)
        throw std::bad_alloc();
    std::memset (static_cast<void*> (p), 0, sizeof (std::complex<float>) * count);
    return Buffer<std::complex<float>> (p);
}

} // namespace lirovan
