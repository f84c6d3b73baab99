#pragma once

#include <ctime>

namespace rfenzo::bench
{

/** A CPU clock (CLOCK_THREAD_CPUTIME_ID, CLOCK_PROCESS_CPUTIME_ID) in seconds. */
inline double cpuClockSeconds (clockid_t clock) noexcept
{
    timespec now {};
    clock_gettime (clock, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

/** CPU time the calling thread has used, in seconds. Benchmarks compare renderers by this rather
    than by wall time: on a shared machine wall time mostly measures the scheduler. */
inline double threadCpuSeconds() noexcept   { return cpuClockSeconds (CLOCK_THREAD_CPUTIME_ID); }

/** CPU time every thread of the process has used, in seconds: a convolution space's work is
    shared between the audio thread and the plug-in's own threads. */
inline double processCpuSeconds() noexcept   { return cpuClockSeconds (CLOCK_PROCESS_CPUTIME_ID); }

/** Runs a render and returns the thread CPU time it took. */
template <typename Render>
double threadCpuSecondsOf (Render&& render)
{
    const auto start = threadCpuSeconds();
    render();
    return threadCpuSeconds() - start;
}

} // namespace rfenzo::bench
