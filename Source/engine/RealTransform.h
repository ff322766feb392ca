#pragma once

#include <complex>
#include <memory>
#include <mutex>

namespace lirovan
{

// A 4096-point real transform on FFTW, scaled like juce::dsp::FFT: the
// forward transform is unscaled, the inverse one is scaled by 1/N, so a frame
// passed through both comes back unchanged. Only the 2049 non-redundant bins
// of a real signal's spectrum are kept.
//
// The plans are made once per process (planning is not thread-safe in FFTW
// and is slow) and shared; executing them on separate buffers is safe from
// any number of threads. Buffers must come from allocate() so that they have
// the alignment the plans were made for.
class RealTransform
{
public:
    static constexpr int size = 4096;
    static constexpr int numBins = size / 2 + 1;

    RealTransform();

    // time (size floats, may be overwritten) -> spectrum (numBins bins).
    void forward (float* time, std::complex<float>* spectrum) const noexcept;

    // spectrum (numBins bins, destroyed) -> time (size floats), scaled by 1/N.
    void inverse (std::complex<float>* spectrum, float* time) const noexcept;

    struct Free { void operator() (void* p) const noexcept; };
    template <typename T>
    using Buffer = std::unique_ptr<T[], Free>;

    // Zeroed, suitably aligned storage for count elements.
    static Buffer<float> allocateReal (size_t count);
    static Buffer<std::complex<float>> allocateComplex (size_t count);

    // FFTW's planner is not thread-safe: whoever makes plans of other sizes
    // holds this lock while planning.
    static std::mutex& plannerLock();

private:
    struct Plans;
    static const Plans& sharedPlans();
    const Plans& plans;
};

} // namespace lirovan
