#pragma once

#include "tools/rfenzo-host/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rfenzo::host
{
/** The bundle's instance, loaded and configured for a meter; null after saying why on stderr. */
std::unique_ptr<HostedPlugin> loadConfiguredPlugin (const juce::File& bundle, double sampleRateHz, int blockSizeInSamples,
                                                    const std::function<juce::Result (HostedPlugin&)>& configure);

/** What the idle meters read of one thread of this process. */
struct ThreadCount
{
    std::string name;
    std::uint64_t switches = 0;          // voluntary and involuntary context switches: its wake-ups
    std::uint64_t cpuNanoseconds = 0;    // time on a core, from the scheduler's own count
};

/** Every thread of this process by id. A thread may end while it is read: what was read counts. */
using ThreadCounts = std::map<long, ThreadCount>;
ThreadCounts readThreadCounts();

/** A CPU clock (CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID) in seconds. */
double clockSeconds (clockid_t clock);

double median (std::vector<double> values);

/** A host's audio thread: one block per block period, processed by the instance when there is
    one. The blocks are silence unless sound is asked for. */
class PacedAudioThread
{
public:
    using Clock = std::chrono::steady_clock;

    /** The output level below which a block counts as silent: -120 dBFS, what no meter shows. */
    static constexpr float silentOutputLevel = 1.0e-6f;

    PacedAudioThread (juce::AudioPluginInstance* instanceToUse, double sampleRateHz, int blockSize);
    ~PacedAudioThread();

    void stop();

    /** Whether the blocks go through the instance; without, the thread wakes as a bare host's does. */
    void setProcessing (bool shouldProcess) noexcept   { processing = shouldProcess; }

    /** Feeds white noise of this peak level (0..1) from the next block on; 0 feeds silence again. */
    void setInputNoiseLevel (float peak) noexcept      { inputNoiseLevel = peak; }

    /** When the instance last put out a block louder than silentOutputLevel (the thread's start
        while it has not). */
    Clock::time_point getLastSoundingOutput() const noexcept   { return Clock::time_point (Clock::duration (lastSoundingOutput.load())); }

    long getThreadId() const noexcept       { return threadId; }
    double getCpuSeconds() const noexcept   { return cpuSeconds.load(); }
    /** CPU time spent inside the instance's processBlock alone. */
    double getProcessCpuSeconds() const noexcept   { return processCpuSeconds.load(); }

private:
    void run();

    juce::AudioPluginInstance* instance;
    Clock::duration period;
    juce::AudioBuffer<float> buffer;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable started, stopped;
    long threadId = 0;
    bool stopRequested = false;
    std::atomic<bool> processing { true };
    std::atomic<float> inputNoiseLevel { 0.0f };
    std::atomic<Clock::rep> lastSoundingOutput { 0 };
    std::atomic<double> cpuSeconds { 0.0 };
    std::atomic<double> processCpuSeconds { 0.0 };
};
} // namespace rfenzo::host
