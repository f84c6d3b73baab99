#include "convolution/FenzoRealFft.h"

#include <fftw3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace rfenzo
{
namespace
{
struct PlanPair
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

/** Plans live as long as the process: every renderer of every instance shares them. */
PlanPair planFor (int fftSize)
{
    static std::mutex plannerLock;
    static std::map<int, PlanPair> plans;

    // Hosts prepare instances on several threads, and FFTW's planner is one per copy of the library.
    // The module's copy is its own; where this code links the system's FFTW (tests, tools), its
    // planner is shared with the process's other users, and FFTW's planner lock, which their later
    // planning takes too, keeps theirs apart from ours where our own lock cannot.
    static std::once_flag plannerMadeThreadSafe;
    std::call_once (plannerMadeThreadSafe, [] { fftwf_make_planner_thread_safe(); });

    const std::lock_guard<std::mutex> lock (plannerLock);
    auto& pair = plans[fftSize];

    if (pair.forward == nullptr)
    {
        // Planned on buffers aligned the way every FenzoAlignedFloats slice is.
        FenzoAlignedFloats samples, bins;
        samples.allocate ((size_t) fftSize);
        bins.allocate ((size_t) spectrumStride (fftSize));
        auto* spectrum = reinterpret_cast<fftwf_complex*> (bins.data());
        pair.forward = fftwf_plan_dft_r2c_1d (fftSize, samples.data(), spectrum, FFTW_ESTIMATE);
        pair.inverse = fftwf_plan_dft_c2r_1d (fftSize, spectrum, samples.data(), FFTW_ESTIMATE);
    }

    return pair;
}
} // namespace

void FenzoAlignedFloats::allocate (size_t numFloats, bool writtenAtOnce, FenzoRecycledMemory* recycler)
{
    count = 0;

    if (! memory.allocate (numFloats * sizeof (float), writtenAtOnce, recycler))
        throw std::bad_alloc();

    count = numFloats;
}

void FenzoAlignedFloats::clear() noexcept
{
    if (count > 0)
        std::memset (data(), 0, count * sizeof (float));
}

//==============================================================================
FenzoRealFft::FenzoRealFft (int fftSize)
    : size (fftSize)
{
    const auto plans = planFor (fftSize);
    forwardPlan = plans.forward;
    inversePlan = plans.inverse;
}

void FenzoRealFft::forward (const float* samples, float* spectrum) const noexcept
{
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (samples),
                           reinterpret_cast<fftwf_complex*> (spectrum));
}

void FenzoRealFft::inverse (float* spectrum, float* samples) const noexcept
{
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (spectrum), samples);
}

} // namespace rfenzo
