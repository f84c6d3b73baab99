#pragma once

#include <ctime>

namespace rfenzo::bench
{

/** CPU time the calling thread has used, in seconds. Benchmarks compare renderers by this rather
    than by wall time: on a shared machine wall time mostly measures the scheduler. */
inline double threadCpuSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

/** Runs a render and returns the thread CPU time it took. */
template <typename Render>
double threadCpuSecondsOf (Render&& render)
{
    const auto start = threadCpuSeconds();
    render();
    return threadCpuSeconds() - start;
}

} // namespace rfenzo::bench
