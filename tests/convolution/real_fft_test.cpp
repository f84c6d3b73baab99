#include "convolution/FenzoRealFft.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace rfenzo
{
namespace
{
constexpr int smallestFftSizeLog2 = 4;
constexpr int largestFftSizeLog2 = 19;
constexpr int numFftPlanningThreads = 4;

float fftTestSample (int index) noexcept
{
    return (float) (std::sin (0.37 * index) + 0.5 * std::cos (0.011 * index * index));
}

/** What is wrong with a transform of this size: its forward bins against sums computed here, and
    its inverse against the samples; empty when both hold. */
std::string whatIsWrongWithTransforms (const FenzoRealFft& fft)
{
    const int size = fft.getSize();
    FenzoAlignedFloats samples, spectrum, back;
    samples.allocate ((size_t) size);
    spectrum.allocate ((size_t) spectrumStride (size));
    back.allocate ((size_t) size);

    for (int i = 0; i < size; ++i)
        samples.data()[i] = fftTestSample (i);

    fft.forward (samples.data(), spectrum.data());

    const double tolerance = 1.0e-4 * size;

    for (const int bin : { 0, 1, 3, size / 8, size / 2 - 1, size / 2 })
    {
        std::complex<double> expected;

        for (int i = 0; i < size; ++i)
            expected += (double) samples.data()[i] * std::polar (1.0, -2.0 * std::numbers::pi * bin * i / size);

        const std::complex<double> actual (spectrum.data()[2 * bin], spectrum.data()[2 * bin + 1]);

        if (std::abs (actual - expected) > tolerance)
            return "size " + std::to_string (size) + ": bin " + std::to_string (bin) + " is wrong";
    }

    fft.inverse (spectrum.data(), back.data());

    for (int i = 0; i < size; ++i)
        if (std::abs (back.data()[i] / (float) size - samples.data()[i]) > 1.0e-3f)
            return "size " + std::to_string (size) + ": the inverse does not give the samples back";

    return {};
}
} // namespace

// Hosts prepare instances on several threads. Where this code links the system's FFTW (here; the
// module has a copy of its own), its planner is one per process, shared with every other user there.
// Several threads plan every size at once while another user of the same FFTW plans and destroys
// transforms of its own in a loop; every transform, ours and theirs, must come out right. FFTW
// itself is not instrumented: a planner left unguarded shows here as a crash or a wrong transform,
// never as a reported race.
TEST (RealFft, PlansMadeWhileAnotherFftwUserPlansAreRight)
{
    // Our first plan makes FFTW's planner thread-safe. A call of the other user already inside the
    // planner at that very moment cannot be made safe from here (FFTW wants this before any planning),
    // so the other user starts after it, as another plug-in loaded beside a prepared one would.
    const FenzoRealFft first (1 << smallestFftSizeLog2);
    ASSERT_EQ (whatIsWrongWithTransforms (first), "");

    std::atomic<bool> othersDone { false };
    std::atomic<int> otherPlans { 0 };
    std::atomic<int> otherWrongPlans { 0 };

    std::thread anotherPlugIn ([&]
    {
        std::vector<float> samples (4096);
        std::vector<fftwf_complex> bins (samples.size() / 2 + 1);

        for (int n = 0; ! othersDone; ++n)
        {
            // Sizes of every kind, so that its planning keeps going through the planner's whole table.
            const int size = 2 * (8 + (n * 37) % 2000);
            auto plan = fftwf_plan_dft_r2c_1d (size, samples.data(), bins.data(), FFTW_ESTIMATE);
            std::fill (samples.begin(), samples.end(), 0.0f);
            samples[0] = 1.0f;
            fftwf_execute (plan);
            fftwf_destroy_plan (plan);

            // An impulse's bins are all one.
            if (std::any_of (bins.begin(), bins.begin() + size / 2 + 1,
                             [] (const fftwf_complex& bin) { return std::abs (bin[0] - 1.0f) > 1.0e-4f || std::abs (bin[1]) > 1.0e-4f; }))
                ++otherWrongPlans;

            ++otherPlans;
        }
    });

    while (otherPlans == 0)
        std::this_thread::yield();

    std::vector<std::string> failures (numFftPlanningThreads);
    std::vector<std::thread> planners;

    for (int t = 0; t < numFftPlanningThreads; ++t)
    {
        planners.emplace_back ([t, &failures]
        {
            // Each thread goes through the sizes in an order of its own.
            for (int k = 0; k <= largestFftSizeLog2 - smallestFftSizeLog2; ++k)
            {
                const int log2 = smallestFftSizeLog2 + (k * (2 * t + 1) + t) % (largestFftSizeLog2 - smallestFftSizeLog2 + 1);
                const FenzoRealFft fft (1 << log2);

                if (auto failure = whatIsWrongWithTransforms (fft); ! failure.empty() && failures[(size_t) t].empty())
                    failures[(size_t) t] = failure;
            }
        });
    }

    for (auto& planner : planners)
        planner.join();

    othersDone = true;
    anotherPlugIn.join();

    for (const auto& failure : failures)
        EXPECT_TRUE (failure.empty()) << failure;

    EXPECT_EQ (otherWrongPlans.load(), 0) << "of " << otherPlans.load() << " transforms of the other FFTW user";
}

} // namespace rfenzo
