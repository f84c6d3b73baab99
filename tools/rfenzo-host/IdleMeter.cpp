#include "tools/rfenzo-host/IdleMeter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace rfenzo::host
{
namespace
{
using Clock = std::chrono::steady_clock;

struct ThreadCount
{
    std::string name;
    std::uint64_t switches = 0;
    std::uint64_t cpuTicks = 0;   // user and system time, in clock ticks
};

using ThreadCounts = std::map<long, ThreadCount>;

std::uint64_t readStatusField (const std::string& status, const std::string& key)
{
    const auto at = status.find (key + ":");
    return at == std::string::npos ? 0 : std::strtoull (status.c_str() + at + key.size() + 1, nullptr, 10);
}

ThreadCounts readThreadCounts()
{
    ThreadCounts counts;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        std::ifstream statusFile ((task.getFullPathName() + "/status").toStdString());
        std::ifstream nameFile ((task.getFullPathName() + "/comm").toStdString());
        std::stringstream status;
        status << statusFile.rdbuf();
        ThreadCount count;
        std::getline (nameFile, count.name);
        count.switches = readStatusField (status.str(), "voluntary_ctxt_switches")
                       + readStatusField (status.str(), "nonvoluntary_ctxt_switches");

        // Fields 14 and 15 of stat, counted after the name's closing parenthesis (it may hold spaces).
        std::ifstream statFile ((task.getFullPathName() + "/stat").toStdString());
        std::string stat;
        std::getline (statFile, stat);

        if (const auto afterName = stat.rfind (')'); afterName != std::string::npos)
        {
            std::istringstream fields (stat.substr (afterName + 1));
            std::string field;

            for (int index = 3; index <= 15 && fields >> field; ++index)
                if (index >= 14)
                    count.cpuTicks += std::strtoull (field.c_str(), nullptr, 10);
        }


        counts[task.getFileName().getLargeIntValue()] = count;
    }

    return counts;
}

double clockSeconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

/** A host's audio thread: one block of silence per block period, processed by the instance when
    there is one. */
class PacedAudioThread
{
public:
    PacedAudioThread (juce::AudioPluginInstance* instanceToUse, double sampleRateHz, int blockSize)
        : instance (instanceToUse),
          period (std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRateHz))),
          buffer (instance != nullptr ? juce::jmax (1, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()) : 2,
                  blockSize)
    {
        thread = std::thread ([this] { run(); });
        std::unique_lock lock (mutex);
        started.wait (lock, [this] { return threadId != 0; });
    }

    ~PacedAudioThread()
    {
        stop();
    }

    void stop()
    {
        if (! thread.joinable())
            return;

        { std::lock_guard lock (mutex); stopRequested = true; }
        stopped.notify_one();
        thread.join();
    }

    long getThreadId() const noexcept       { return threadId; }
    double getCpuSeconds() const noexcept   { return cpuSeconds.load(); }
    /** CPU time spent inside the instance's processBlock alone. */
    double getProcessCpuSeconds() const noexcept   { return processCpuSeconds.load(); }

private:
    void run()
    {
        { std::lock_guard lock (mutex); threadId = (long) syscall (SYS_gettid); }
        started.notify_one();

        juce::MidiBuffer midi;
        auto next = Clock::now();
        std::unique_lock lock (mutex);

        while (! stopRequested)
        {
            lock.unlock();

            if (instance != nullptr)
            {
                buffer.clear();
                const auto before = clockSeconds (CLOCK_THREAD_CPUTIME_ID);
                instance->processBlock (buffer, midi);
                processCpuSeconds = processCpuSeconds.load() + clockSeconds (CLOCK_THREAD_CPUTIME_ID) - before;
                midi.clear();
            }

            cpuSeconds = clockSeconds (CLOCK_THREAD_CPUTIME_ID);
            next += period;
            lock.lock();
            stopped.wait_until (lock, next, [this] { return stopRequested; });
        }
    }

    juce::AudioPluginInstance* instance;
    Clock::duration period;
    juce::AudioBuffer<float> buffer;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable started, stopped;
    long threadId = 0;
    bool stopRequested = false;
    std::atomic<double> cpuSeconds { 0.0 };
    std::atomic<double> processCpuSeconds { 0.0 };
};

struct PhaseFigures
{
    double seconds = 0.0;
    size_t threads = 0;
    double wakeUpsPerSecond = 0.0;           // every thread but the host's audio thread
    double audioWakeUpsPerSecond = 0.0;
    double cpuPercent = 0.0;                 // of one core, the whole process
    double audioCpuPercent = 0.0;
    double processBlockCpuPercent = 0.0;    // inside the instance's processBlock
    std::vector<std::pair<std::string, double>> perThread;  // "name (id)", wake-ups a second
};

/** What the host's own threads never show up as: a thread is the instance's when it did not exist
    while the bare host was measured. */
struct Attribution
{
    std::set<long> hostThreads;
    double instanceWakeUpsPerSecond = 0.0;
    double busiestInstanceThread = 0.0;
    double instanceCpuPercent = 0.0;         // the threads that appeared with the instance
};

// A freshly prepared instance finishes its start-up work, and the framework's parameter timer
// backs off from 100 ms to 500 ms over its first six seconds without changes.
constexpr double instanceSettleSeconds = 8.0;

PhaseFigures measure (juce::AudioPluginInstance* instance, double seconds, double sampleRateHz, int blockSize,
                      Attribution& attribution)
{
    PacedAudioThread audio (instance, sampleRateHz, blockSize);
    std::this_thread::sleep_for (std::chrono::duration<double> (instance != nullptr ? instanceSettleSeconds : 0.5));

    const auto before = readThreadCounts();
    const auto cpuBefore = clockSeconds (CLOCK_PROCESS_CPUTIME_ID);
    const auto audioCpuBefore = audio.getCpuSeconds();
    const auto processCpuBefore = audio.getProcessCpuSeconds();
    const auto start = Clock::now();

    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));

    const auto after = readThreadCounts();
    const auto cpuAfter = clockSeconds (CLOCK_PROCESS_CPUTIME_ID);
    const auto audioCpuAfter = audio.getCpuSeconds();
    const auto processCpuAfter = audio.getProcessCpuSeconds();
    const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();

    PhaseFigures figures;
    figures.seconds = elapsed;
    figures.threads = after.size();
    figures.cpuPercent = 100.0 * (cpuAfter - cpuBefore) / elapsed;
    figures.audioCpuPercent = 100.0 * (audioCpuAfter - audioCpuBefore) / elapsed;
    figures.processBlockCpuPercent = 100.0 * (processCpuAfter - processCpuBefore) / elapsed;
    const auto ticksPerSecond = (double) sysconf (_SC_CLK_TCK);

    for (const auto& [id, count] : after)
    {
        const auto earlier = before.find (id);
        const auto switches = count.switches - (earlier != before.end() ? earlier->second.switches : 0);
        const auto perSecond = (double) switches / elapsed;

        if (id == audio.getThreadId())
        {
            figures.audioWakeUpsPerSecond = perSecond;
            continue;
        }

        figures.wakeUpsPerSecond += perSecond;

        const auto instanceThread = instance != nullptr && attribution.hostThreads.count (id) == 0;

        if (instance == nullptr)
            attribution.hostThreads.insert (id);
        else if (instanceThread)
        {
            attribution.instanceWakeUpsPerSecond += perSecond;
            const auto ticks = count.cpuTicks - (earlier != before.end() ? earlier->second.cpuTicks : 0);
            attribution.instanceCpuPercent += 100.0 * (double) ticks / ticksPerSecond / elapsed;
        }

        if (instanceThread)
            attribution.busiestInstanceThread = std::max (attribution.busiestInstanceThread, perSecond);

        // Names the system refused (longer than 15 bytes) stay the program's own.
        if (earlier == before.end() || perSecond > 0.0)
            figures.perThread.emplace_back (count.name + " (" + std::to_string (id) + ")", perSecond);
    }

    return figures;
}

void print (const std::string& phase, const PhaseFigures& figures)
{
    std::cout << phase << " seconds: " << figures.seconds << "\n"
              << phase << " threads: " << figures.threads << "\n"
              << phase << " wake-ups per second: " << figures.wakeUpsPerSecond << "\n"
              << phase << " audio thread wake-ups per second: " << figures.audioWakeUpsPerSecond << "\n"
              << phase << " process cpu percent of a core: " << figures.cpuPercent << "\n"
              << phase << " audio thread cpu percent of a core: " << figures.audioCpuPercent << "\n";
}
} // namespace

int runIdleMeter (const juce::File& bundle, double seconds, double sampleRateHz, int blockSizeInSamples,
                  const std::function<juce::Result (HostedPlugin&)>& configure)
{
    std::cout << std::fixed << std::setprecision (3);

    // The host's timer thread runs in both phases (hosting an instance starts timers of its own),
    // so it counts as the host's.
    struct IdleTimer : juce::Timer { void timerCallback() override {} } hostTimer;
    hostTimer.startTimer (3600 * 1000);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);   // the timer thread starts from a message

    Attribution attribution;
    const auto bare = measure (nullptr, seconds, sampleRateHz, blockSizeInSamples, attribution);
    print ("bare", bare);

    juce::String error;
    auto plugin = HostedPlugin::load (bundle, sampleRateHz, blockSizeInSamples, error);

    if (plugin == nullptr)
    {
        std::cerr << "rfenzo-host: " << error << std::endl;
        return 1;
    }

    if (auto result = configure (*plugin); result.failed())
    {
        std::cerr << "rfenzo-host: " << result.getErrorMessage() << std::endl;
        return 1;
    }

    auto& instance = plugin->getInstance();
    instance.setNonRealtime (false);
    instance.prepareToPlay (sampleRateHz, blockSizeInSamples);

    // What the instance posted to the message thread while loading is delivered before measuring.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    const auto hosted = measure (&instance, seconds, sampleRateHz, blockSizeInSamples, attribution);
    print ("instance", hosted);

    instance.releaseResources();

    std::cout << "added wake-ups per second: " << hosted.wakeUpsPerSecond - bare.wakeUpsPerSecond << "\n"
              << "instance threads wake-ups per second: " << attribution.instanceWakeUpsPerSecond << "\n"
              << "busiest instance thread wake-ups per second: " << attribution.busiestInstanceThread << "\n"
              << "added cpu percent of a core: " << hosted.cpuPercent - bare.cpuPercent << "\n"
              << "added cpu percent of a core outside the audio thread: "
              << (hosted.cpuPercent - hosted.audioCpuPercent) - (bare.cpuPercent - bare.audioCpuPercent) << "\n"
              // The differences above also hold how much dearer the host's own threads happened to
              // be in one phase than in the other; these two are the instance's alone.
              << "instance processBlock cpu percent of a core: " << hosted.processBlockCpuPercent << "\n"
              << "instance threads cpu percent of a core: " << attribution.instanceCpuPercent << "\n";

    for (const auto& [thread, perSecond] : hosted.perThread)
        std::cout << "thread wake-ups per second: " << thread << " | " << perSecond << "\n";

    std::cout << std::flush;
    return 0;
}
} // namespace rfenzo::host
