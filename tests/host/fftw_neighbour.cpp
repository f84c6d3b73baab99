// Another user of the system's FFTW in a host's process, as the host itself or another plug-in may
// be, preloaded into rfenzo-host (LD_PRELOAD). From before main until the process exits, one thread
// plans, runs and destroys transforms of sizes of every kind, which keeps it inside the planner
// nearly all the time, and checks every bin of every transform against a direct DFT. One thread
// planning is a correct use of FFTW on its own: whatever goes wrong comes from sharing the planner.
// At exit it writes "transforms N wrong M" to the file that RFENZO_FFTW_NEIGHBOUR_REPORT names.

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>

namespace rfenzo::test
{
namespace
{
constexpr int largestNeighbourSize = 4096;

/** A few impulses, whose direct DFT at every bin is a sum of that few terms. */
struct NeighbourImpulse
{
    int position;
    double weight;
};

std::array<NeighbourImpulse, 3> neighbourImpulses (int size) noexcept
{
    return { NeighbourImpulse { 1, 1.0 }, NeighbourImpulse { size / 3, -0.5 }, NeighbourImpulse { size - 2, 0.25 } };
}

/** True when bins hold the DFT of the impulses at every bin of a transform of this size. */
bool isDirectDft (const fftwf_complex* bins, int size)
{
    const auto impulses = neighbourImpulses (size);
    std::array<std::complex<double>, impulses.size()> phase, step;

    for (size_t j = 0; j < impulses.size(); ++j)
    {
        phase[j] = impulses[j].weight;
        step[j] = std::polar (1.0, -2.0 * std::numbers::pi * impulses[j].position / size);
    }

    for (int k = 0; k <= size / 2; ++k)
    {
        std::complex<double> expected;

        for (size_t j = 0; j < impulses.size(); ++j)
        {
            expected += phase[j];
            phase[j] *= step[j];
        }

        if (std::abs (std::complex<double> (bins[k][0], bins[k][1]) - expected) > 1.0e-4)
            return false;
    }

    return true;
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
        auto* samples = fftwf_alloc_real (largestNeighbourSize);
        auto* bins = fftwf_alloc_complex (largestNeighbourSize / 2 + 1);

        for (int n = 0; ! stopped; ++n)
        {
            // Even sizes of every kind, a new one each time for thousands of transforms, so that the
            // planner keeps going through its solvers and adding to its tables.
            const int size = 2 * (8 + (n * 37) % (largestNeighbourSize / 2 - 8));
            auto plan = fftwf_plan_dft_r2c_1d (size, samples, bins, FFTW_ESTIMATE);

            std::fill (samples, samples + size, 0.0f);

            for (const auto& impulse : neighbourImpulses (size))
                samples[impulse.position] = (float) impulse.weight;

            fftwf_execute (plan);
            fftwf_destroy_plan (plan);

            if (! isDirectDft (bins, size))
                ++wrong;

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
