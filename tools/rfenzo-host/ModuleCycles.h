#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace rfenzo::host
{
/** What --load-cycles does in each cycle. */
struct ModuleCycleRequest
{
    juce::File bundle;
    int cycles = 0;                    /**< load, use and unload this many times */
    bool openEditor = false;           /**< --editor: open the plug-in's editor in every cycle */
    std::optional<juce::File> stateIn; /**< a state chunk to restore in every cycle (say, one selecting a captured space) */
    double sampleRateHz = 48000.0;
    int blockSizeInSamples = 512;
};

/** Loads the bundle's module as a host that unloads modules does (dlopen to dlclose), and in each
    cycle: makes one instance, restores the state, prepares it, processes a burst of noise and its
    tail, has its content library start the content service and waits for its answer, optionally
    opens the editor (with the audio still running) and closes it again, releases the instance
    and unloads the module. After the unload it awaits, within a generous bound, the process's thread
    count falling back to what it was before the load (a content service program still running or
    uncollected then has nothing left to collect it), then prints one line per cycle:

        cycle N: rss-kb R heap-kb H module-threads T threads-left L content-service yes|no
                 programs-left P run-loop-left E mapped yes|no peak X

    (R the resident size, H the heap in use, T the threads that came with the instance, L how many
    more threads the process has than before the load, P content service programs still running or
    uncollected, E event handlers or timers the editor left registered in the host's run loop,
    X the largest output sample), followed by "cycle N threads: NAME, ..." naming the module's
    threads. Returns the process's exit code: 0 once every cycle ran, 1 when one could not.

    Threading: the message thread (the main thread of rfenzo-host).
*/
int runModuleCycles (const ModuleCycleRequest& request);
} // namespace rfenzo::host
