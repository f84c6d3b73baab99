#include "tools/rfenzo-host/IdleMeter.h"
#include "tools/rfenzo-host/IdleMeasurement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <set>

namespace rfenzo::host
{
namespace
{
using Clock = std::chrono::steady_clock;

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

// A freshly prepared instance finishes its start-up work (its threads start, its installed-space
// catalog is read) before it is measured. (The parameter tree's own timer never runs: the
// processor stops it.)
constexpr double instanceSettleSeconds = 8.0;

// The process's CPU time swings from one second to the next with what else the machine runs: each
// figure is the median of windows about this long, so a few disturbed ones do not move it.
constexpr double windowSeconds = 1.0;

/** The CPU clocks a window is measured by, read together. */
struct CpuClocks
{
    Clock::time_point at;
    double process = 0.0, audio = 0.0, processBlock = 0.0;

    static CpuClocks read (const PacedAudioThread& audioThread)
    {
        return { Clock::now(), clockSeconds (CLOCK_PROCESS_CPUTIME_ID), audioThread.getCpuSeconds(),
                 audioThread.getProcessCpuSeconds() };
    }
};

PhaseFigures measure (juce::AudioPluginInstance* instance, double seconds, double sampleRateHz, int blockSize,
                      Attribution& attribution)
{
    PacedAudioThread audio (instance, sampleRateHz, blockSize);
    std::this_thread::sleep_for (std::chrono::duration<double> (instance != nullptr ? instanceSettleSeconds : 0.5));

    const auto before = readThreadCounts();
    const auto first = CpuClocks::read (audio);
    const auto windows = std::max (1, (int) std::lround (seconds / windowSeconds));
    std::vector<double> cpu, audioCpu, processBlockCpu;
    auto last = first;

    for (int window = 1; window <= windows; ++window)
    {
        std::this_thread::sleep_until (first.at + std::chrono::duration_cast<Clock::duration> (
                                                      std::chrono::duration<double> (seconds * window / windows)));
        const auto now = CpuClocks::read (audio);
        const auto span = std::chrono::duration<double> (now.at - last.at).count();
        cpu.push_back (100.0 * (now.process - last.process) / span);
        audioCpu.push_back (100.0 * (now.audio - last.audio) / span);
        processBlockCpu.push_back (100.0 * (now.processBlock - last.processBlock) / span);
        last = now;
    }

    const auto after = readThreadCounts();
    const auto elapsed = std::chrono::duration<double> (last.at - first.at).count();

    PhaseFigures figures;
    figures.seconds = elapsed;
    figures.threads = after.size();
    figures.cpuPercent = median (cpu);
    figures.audioCpuPercent = median (audioCpu);
    figures.processBlockCpuPercent = median (processBlockCpu);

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
            const auto nanoseconds = count.cpuNanoseconds - (earlier != before.end() ? earlier->second.cpuNanoseconds : 0);
            attribution.instanceCpuPercent += 100.0 * (double) nanoseconds * 1.0e-9 / elapsed;
        }

        if (instanceThread)
            attribution.busiestInstanceThread = std::max (attribution.busiestInstanceThread, perSecond);

        // Names the system refused (longer than 15 bytes) stay the program's own.
        if (earlier == before.end() || perSecond > 0.0)
            figures.perThread.emplace_back (count.name + " (" + std::to_string (id) + ")", perSecond);
    }

    return figures;
}

/** The instance's processing measured against the bare host in the same stretch of time: windows
    in which the host's audio thread hands its blocks to the instance alternate with windows in
    which it wakes as alone, both orders in turn, and each pair gives the difference of the
    process's CPU time. */
struct Alternation
{
    int pairs = 0;
    double medianPercent = 0.0, lowestPercent = 0.0, highestPercent = 0.0;
};

Alternation alternate (juce::AudioPluginInstance& instance, double seconds, double sampleRateHz, int blockSize)
{
    PacedAudioThread audio (&instance, sampleRateHz, blockSize);
    std::this_thread::sleep_for (std::chrono::duration<double> (windowSeconds));

    Alternation result;
    result.pairs = std::max (3, (int) std::lround (seconds / (2.0 * windowSeconds)));
    const auto window = std::chrono::duration<double> (seconds / (2.0 * result.pairs));
    std::vector<double> differences;

    for (int pair = 0; pair < result.pairs; ++pair)
    {
        std::array<double, 2> cpu {};   // processing, alone

        for (const auto processing : { pair % 2 == 0, pair % 2 != 0 })
        {
            audio.setProcessing (processing);
            const auto start = CpuClocks::read (audio);
            std::this_thread::sleep_for (window);
            const auto end = CpuClocks::read (audio);
            cpu[processing ? 0 : 1] = 100.0 * (end.process - start.process) / std::chrono::duration<double> (end.at - start.at).count();
        }

        differences.push_back (cpu[0] - cpu[1]);
    }

    result.medianPercent = median (differences);
    result.lowestPercent = *std::min_element (differences.begin(), differences.end());
    result.highestPercent = *std::max_element (differences.begin(), differences.end());
    return result;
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

    auto plugin = loadConfiguredPlugin (bundle, sampleRateHz, blockSizeInSamples, configure);

    if (plugin == nullptr)
        return 1;

    auto& instance = plugin->getInstance();
    instance.setNonRealtime (false);
    instance.prepareToPlay (sampleRateHz, blockSizeInSamples);

    // What the instance posted to the message thread while loading is delivered before measuring.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    const auto hosted = measure (&instance, seconds, sampleRateHz, blockSizeInSamples, attribution);
    print ("instance", hosted);
    const auto alternation = alternate (instance, seconds, sampleRateHz, blockSizeInSamples);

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
              << "instance threads cpu percent of a core: " << attribution.instanceCpuPercent << "\n"
              // The same host and the same loaded instance, measured minutes apart no more: what
              // handing it the blocks costs, plus what its own threads cost anyway.
              << "alternating pairs: " << alternation.pairs << "\n"
              << "alternating processing cpu percent of a core: " << alternation.medianPercent << "\n"
              << "alternating processing cpu percent of a core lowest: " << alternation.lowestPercent << "\n"
              << "alternating processing cpu percent of a core highest: " << alternation.highestPercent << "\n"
              << "added cpu percent of a core by alternation: " << alternation.medianPercent + attribution.instanceCpuPercent << "\n";

    for (const auto& [thread, perSecond] : hosted.perThread)
        std::cout << "thread wake-ups per second: " << thread << " | " << perSecond << "\n";

    std::cout << std::flush;
    return 0;
}
} // namespace rfenzo::host
