// Another user of the system's FFTW in a host's process, as the host itself or another plug-in may
// be, preloaded into rfenzo-host (LD_PRELOAD). From before main until the process exits, one thread
// plans, runs and destroys transforms of sizes of every kind, which keeps it inside the planner
// nearly all the time, and checks every transform against a direct DFT. One thread planning is a
// correct use of FFTW on its own: whatever goes wrong comes from sharing the planner.
// At exit it writes "transforms N wrong M" to the file that RFENZO_FFTW_NEIGHBOUR_REPORT names.

#include <fftw3.h>

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace rfenzo::test
{
namespace
{
constexpr int numNeighbourSizes = 128;
constexpr int largestNeighbourSize = 4096;

/** One transform size with its input and the direct DFT of that input at a few bins. */
struct NeighbourTransform
{
    int size = 0;
    std::array<int, 7> bins {};
    std::array<std::complex<double>, 7> expected {};
};

float neighbourSample (int index) noexcept
{
    return (float) (std::sin (0.37 * index) + 0.5 * std::cos (0.011 * index * index));
}

std::vector<NeighbourTransform> makeNeighbourTransforms()
{
    std::vector<NeighbourTransform> transforms (numNeighbourSizes);

    for (int k = 0; k < numNeighbourSizes; ++k)
    {
        // Even sizes of every kind (not only powers of two), so that the planner goes through its
        // whole table of solvers and keeps filling its table of solved problems.
        auto& transform = transforms[(size_t) k];
        const int size = 2 * (8 + (k * 37) % (largestNeighbourSize / 2 - 8));
        transform.size = size;
        transform.bins = { 0, 1, 3, 7, size / 8, size / 2 - 1, size / 2 };

        for (size_t b = 0; b < transform.bins.size(); ++b)
            for (int i = 0; i < size; ++i)
                transform.expected[b] += (double) neighbourSample (i)
                                         * std::polar (1.0, -2.0 * std::numbers::pi * transform.bins[b] * i / size);
    }

    return transforms;
}

class FftwNeighbour
{
public:
    FftwNeighbour()
    {
        // Programs this process starts (the plug-in's content service) get no neighbour of their own.
        if (const char* path = std::getenv ("RFENZO_FFTW_NEIGHBOUR_REPORT"))
            reportPath = path;

        unsetenv ("LD_PRELOAD");
        unsetenv ("RFENZO_FFTW_NEIGHBOUR_REPORT");

        thread = std::thread ([this] { run(); });

        // The neighbour is planning before the host's main function starts.
        while (transforms.load() == 0)
            std::this_thread::yield();
    }

    ~FftwNeighbour()
    {
        stopped = true;
        thread.join();

        if (! reportPath.empty())
            std::ofstream (reportPath, std::ios::trunc) << "transforms " << transforms.load() << " wrong " << wrong.load() << "\n";
    }

private:
    void run()
    {
        const auto cases = makeNeighbourTransforms();
        auto* samples = fftwf_alloc_real (largestNeighbourSize);
        auto* bins = fftwf_alloc_complex (largestNeighbourSize / 2 + 1);

        for (size_t n = 0; ! stopped; ++n)
        {
            const auto& transform = cases[n % cases.size()];
            auto plan = fftwf_plan_dft_r2c_1d (transform.size, samples, bins, FFTW_ESTIMATE);

            for (int i = 0; i < transform.size; ++i)
                samples[i] = neighbourSample (i);

            fftwf_execute (plan);
            fftwf_destroy_plan (plan);

            for (size_t b = 0; b < transform.bins.size(); ++b)
            {
                const std::complex<double> actual (bins[transform.bins[b]][0], bins[transform.bins[b]][1]);

                if (std::abs (actual - transform.expected[b]) > 1.0e-4 * transform.size)
                {
                    ++wrong;
                    break;
                }
            }

            ++transforms;
        }

        fftwf_free (bins);
        fftwf_free (samples);
    }

    std::string reportPath;
    std::atomic<bool> stopped { false };
    std::atomic<long long> transforms { 0 }, wrong { 0 };
    std::thread thread;
};

FftwNeighbour neighbour;
} // namespace
} // namespace rfenzo::test
