/*
 * Gives the idle meters their shared helpers: loading and configuring a plug-in with any failure
 * reported on stderr, a snapshot of every thread's context switches and scheduler CPU time read
 * from /proc/self/task, CPU clocks in seconds, and a median. PacedAudioThread starts its own
 * thread in its constructor and waits until that thread has published its kernel thread id, so the
 * id can be matched against the keys of readThreadCounts. Each period the thread may fill its
 * buffer with seeded noise, passes it through the instance, records CPU time and the last sounding
 * block in atomics the measuring thread reads, then sleeps until the next deadline or a stop
 * request.
 */
#include "tools/rfenzo-host/IdleMeasurement.h"
#include "tools/rfenzo-host/ProcFiles.h"

#include <algorithm>
#include <iostream>

#include <sys/syscall.h>
#include <unistd.h>

namespace rfenzo::host
{
// Configuration runs only on a loaded plug-in, and either failure prints one prefixed line and
// returns null, so callers need only check the pointer.
std::unique_ptr<HostedPlugin> loadConfiguredPlugin (const juce::File& bundle, double sampleRateHz, int blockSizeInSamples,
                                                    const std::function<juce::Result (HostedPlugin&)>& configure)
{
    juce::String error;
    auto plugin = HostedPlugin::load (bundle, sampleRateHz, blockSizeInSamples, error);

    if (plugin == nullptr)
    {
        std::cerr << "rfenzo-host: " << error << std::endl;
        return nullptr;
    }

    if (auto result = configure (*plugin); result.failed())
    {
        std::cerr << "rfenzo-host: " << result.getErrorMessage() << std::endl;
        return nullptr;
    }

    return plugin;
}

ThreadCounts readThreadCounts()
{
    ThreadCounts counts;

    // Each directory under /proc/self/task is named by one thread id, so a non-recursive search
    // finds every thread once.
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // A thread may end while it is read: what was read counts.
        const std::filesystem::path directory (task.getFullPathName().toStdString());
        const auto status = readProcFile (directory / "status");
        ThreadCount count;
        count.name = readProcFile (directory / "comm");
        // comm ends with a newline; when none is found, npos keeps the whole text.
        count.name = count.name.substr (0, count.name.find ('\n'));
        count.switches = readStatusField (status, "voluntary_ctxt_switches")
                       + readStatusField (status, "nonvoluntary_ctxt_switches");
        // strtoull stops at the first space, so only the first schedstat field, nanoseconds on a
        // CPU, is parsed.
        count.cpuNanoseconds = std::strtoull (readProcFile (directory / "schedstat").c_str(), nullptr, 10);

        // Keyed by the task directory's number, the same id gettid returns in
        // PacedAudioThread::run.
        counts[task.getFileName().getLargeIntValue()] = count;
    }

    return counts;
}

double clockSeconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    // For example 2 s and 500000000 ns give 2.5.
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    // Odd count {1, 3, 5} gives values[1] = 3; even count {1, 3, 5, 9} averages values[1] and
    // values[2] to 4.
    return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// The period is blockSize / sampleRateHz, so 512 samples at 48000 Hz give about 10.67 ms; without
// an instance the buffer has 2 channels.
PacedAudioThread::PacedAudioThread (juce::AudioPluginInstance* instanceToUse, double sampleRateHz, int blockSize)
    : instance (instanceToUse),
      period (std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRateHz))),
      buffer (instance != nullptr ? juce::jmax (1, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()) : 2,
              blockSize)
{
    thread = std::thread ([this] { run(); });
    std::unique_lock lock (mutex);
    // After this wait threadId is set, so getThreadId never returns 0 once construction has
    // finished.
    started.wait (lock, [this] { return threadId != 0; });
}

PacedAudioThread::~PacedAudioThread()
{
    stop();
}

void PacedAudioThread::stop()
{
    // A second call, or the destructor after an explicit stop, returns here.
    if (! thread.joinable())
        return;

    { std::lock_guard lock (mutex); stopRequested = true; }
    // The flag is set under the mutex before notifying, so the predicate in run sees it and the
    // wake-up cannot be lost.
    stopped.notify_one();
    thread.join();
}

void PacedAudioThread::run()
{
    { std::lock_guard lock (mutex); threadId = (long) syscall (SYS_gettid); }
    started.notify_one();

    juce::MidiBuffer midi;
    // A fixed seed makes the noise the same sequence on every run.
    juce::Random noise (1);
    auto next = Clock::now();
    lastSoundingOutput = next.time_since_epoch().count();
    std::unique_lock lock (mutex);

    while (! stopRequested)
    {
        // The mutex is released while a block is processed so stop can set its flag without
        // waiting for processBlock.
        lock.unlock();

        if (instance != nullptr && processing.load())
        {
            // processBlock works in place, so clearing keeps the previous block's output from
            // becoming the next input.
            buffer.clear();

            if (const auto level = inputNoiseLevel.load(); level > 0.0f)
                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        buffer.setSample (channel, i, level * (2.0f * noise.nextFloat() - 1.0f));

            const auto before = clockSeconds (CLOCK_THREAD_CPUTIME_ID);
            instance->processBlock (buffer, midi);
            // Only this thread writes the total, adding the thread CPU time spent inside
            // processBlock.
            processCpuSeconds = processCpuSeconds.load() + clockSeconds (CLOCK_THREAD_CPUTIME_ID) - before;
            midi.clear();

            if (buffer.getMagnitude (0, buffer.getNumSamples()) > silentOutputLevel)
                lastSoundingOutput = Clock::now().time_since_epoch().count();
        }

        // Sampled every period, including the noise filling and periods when the blocks bypass the
        // instance.
        cpuSeconds = clockSeconds (CLOCK_THREAD_CPUTIME_ID);
        // Deadlines advance from the first one rather than from now, so a slow block does not push
        // later ones back; a missed deadline makes wait_until return at once.
        next += period;
        lock.lock();
        stopped.wait_until (lock, next, [this] { return stopRequested; });
    }
}
} // namespace rfenzo::host
