#pragma once

#include "tools/rfenzo-host/HostedPlugin.h"

#include <functional>

namespace rfenzo::host
{
/** --idle-meter: how much an idle instance (prepared, fed silence in real time, no editor) adds
    to its process. Measures this process for the given seconds first without the instance (the
    bare host: only its own paced audio thread), then with it, once it has idled for 8 s: wake-ups (every thread's voluntary
    and involuntary context switches) and CPU time, printed as "key: value" lines per phase, the
    difference, and every thread that woke or appeared, by name and id.

    The host's own audio thread is counted apart: a host wakes it every block either way. Hosting
    an instance makes the host's own timer thread busier too, so the instance's share is also given
    alone: the wake-ups and CPU time of the threads that appeared with it, and the CPU time spent
    inside its processBlock (the process's CPU differences between the phases also carry how much
    the host's own waking cost in each, which varies from run to run).
    Returns the exit code. Threading: the message thread (rfenzo-host's main thread), which sleeps
    while it measures, as a host's main loop waiting for events would.
*/
int runIdleMeter (const juce::File& bundle, double seconds, double sampleRateHz, int blockSizeInSamples,
                  const std::function<juce::Result (HostedPlugin&)>& configure);
} // namespace rfenzo::host
