#pragma once

#include "tools/rfenzo-host/HostedPlugin.h"

#include <functional>

namespace rfenzo::host
{
/** --idle-meter: how much an idle instance (prepared, fed silence in real time, no editor) adds
    to its process. Measures this process for the given seconds first without the instance (the
    bare host: only its own paced audio thread), then with it, once it has idled for 8 s: wake-ups
    (every thread's voluntary and involuntary context switches) and CPU time, printed as
    "key: value" lines per phase, the difference, and every thread that woke or appeared, by name
    and id. CPU figures are medians of windows of about a second: the process's CPU time swings with
    whatever else the machine runs.

    The host's own audio thread is counted apart: a host wakes it every block either way. Hosting
    an instance makes the host's own timer thread busier too, so the instance's share is also given
    alone: the wake-ups and CPU time of the threads that appeared with it, and the CPU time spent
    inside its processBlock (the process's CPU differences between the phases also carry how much
    the host's own waking cost in each, which varies from run to run).

    Last, for the given seconds again, windows in which the host's audio thread hands its blocks to
    the instance alternate with windows in which it wakes as the bare host's does; the median of
    the pairs' differences in process CPU, plus the instance threads' own CPU, is the steadiest
    figure of what the instance adds, since both sides of each pair share the machine's moment.
    Returns the exit code. Threading: the message thread (rfenzo-host's main thread), which sleeps
    while it measures, as a host's main loop waiting for events would.
*/
int runIdleMeter (const juce::File& bundle, double seconds, double sampleRateHz, int blockSizeInSamples,
                  const std::function<juce::Result (HostedPlugin&)>& configure);
} // namespace rfenzo::host
