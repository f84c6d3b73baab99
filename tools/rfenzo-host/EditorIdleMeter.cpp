// The host's event loop flushes its requests to the display, as a host toolkit's does before it
// sleeps: this file reaches the framework's X connection (and is compiled on its own for that).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "tools/rfenzo-host/EditorIdleMeter.h"
#include "tools/rfenzo-host/EditorWindow.h"
#include "tools/rfenzo-host/IdleMeasurement.h"

#include <iomanip>
#include <map>
#include <iostream>

namespace juce
{
// The framework's one step of its event loop (juce_MessageManager.cpp declares it the same way):
// waits for the next event and dispatches it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace rfenzo::host
{
namespace
{
using Clock = std::chrono::steady_clock;

/** Runs the host's event loop until the time given, sleeping between events as a host's main
    loop does (the framework's own timed loop looks in every millisecond). A timer of the host
    ends each wait on time. */
class HostEventLoop : private juce::Timer
{
public:
    HostEventLoop()    { startTimer (250); }
    ~HostEventLoop() override   { stopTimer(); }

    void runUntil (Clock::time_point end)
    {
        while (Clock::now() < end)
        {
            // The framework sends what it asked of the display (say, unmapping a window) only when
            // it next reads from it; an idle host would leave such a request unsent.
            if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                XFlush (display);
            }

            juce::dispatchNextMessageOnSystemQueue (false);
        }
    }

    void runFor (double seconds)
    {
        runUntil (Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds)));
    }

private:
    void timerCallback() override {}
};

struct EditorPhase
{
    double wakeUpsPerSecond = 0.0;       // every thread but the host's audio thread
    double cpuPercent = 0.0;             // of one core, the process outside the audio thread
    struct Thread
    {
        std::string name;
        double wakeUpsPerSecond = 0.0;
        double cpuPercent = 0.0;         // of one core, over the whole phase
    };

    std::map<long, Thread> perThread;    // by id
};

// What an editor does as it opens (its first paints, the library's start-up requests, at most
// 16 every 500 ms) is over before it is measured.
constexpr double editorSettleSeconds = 9.0;
// A window keeps its paint image, and with it its display-refresh timer, for 3 s after its last
// paint: a window opened, hidden or shown again has settled after that. (Measured sooner, the
// empty window's last frames counted against the editor.)
constexpr double paintSettleSeconds = 4.0;
constexpr double cpuWindowSeconds = 1.0;

EditorPhase measure (HostEventLoop& loop, const PacedAudioThread& audio, double seconds)
{
    const auto before = readThreadCounts();
    const auto start = Clock::now();
    const auto outsideAudio = [&audio] { return clockSeconds (CLOCK_PROCESS_CPUTIME_ID) - audio.getCpuSeconds(); };
    const auto windows = std::max (1, (int) std::lround (seconds / cpuWindowSeconds));
    std::vector<double> cpu;
    auto last = std::make_pair (start, outsideAudio());

    for (int window = 1; window <= windows; ++window)
    {
        loop.runUntil (start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds * window / windows)));
        const auto now = std::make_pair (Clock::now(), outsideAudio());
        cpu.push_back (100.0 * (now.second - last.second) / std::chrono::duration<double> (now.first - last.first).count());
        last = now;
    }

    const auto after = readThreadCounts();
    const auto elapsed = std::chrono::duration<double> (last.first - start).count();

    EditorPhase phase;
    phase.cpuPercent = median (cpu);

    for (const auto& [id, count] : after)
    {
        if (id == audio.getThreadId())
            continue;

        const auto earlier = before.find (id);
        const auto hadEarlier = earlier != before.end();
        const auto perSecond = (double) (count.switches - (hadEarlier ? earlier->second.switches : 0)) / elapsed;
        const auto cpuNanoseconds = (double) (count.cpuNanoseconds - (hadEarlier ? earlier->second.cpuNanoseconds : 0));
        phase.wakeUpsPerSecond += perSecond;

        if (perSecond > 0.0)
            phase.perThread[id] = { count.name, perSecond, 100.0 * cpuNanoseconds * 1.0e-9 / elapsed };
    }

    return phase;
}

void print (const std::string& name, const EditorPhase& phase)
{
    std::cout << name << " wake-ups per second: " << phase.wakeUpsPerSecond << "\n"
              << name << " cpu percent of a core: " << phase.cpuPercent << "\n";

    for (const auto& [id, thread] : phase.perThread)
        std::cout << name << " thread wake-ups per second: " << thread.name << " (" << id << ") | " << thread.wakeUpsPerSecond
                  << " | cpu percent " << thread.cpuPercent << "\n";
}

/** The wake-ups of the threads that slept through both empty-window phases: the plug-in's own
    threads that only its editor keeps busy (its timer thread), apart from the host's main thread
    that also carries the plug-in's messages. */
double editorThreadWakeUps (const EditorPhase& withEditor, const EditorPhase& window, const EditorPhase& windowHidden)
{
    double sum = 0.0;

    for (const auto& [id, thread] : withEditor.perThread)
        if (window.perThread.count (id) == 0 && windowHidden.perThread.count (id) == 0)
            sum += thread.wakeUpsPerSecond;

    return sum;
}

void printAdded (const std::string& name, const EditorPhase& withEditor, const EditorPhase& withoutEditor,
                 const EditorPhase& window, const EditorPhase& windowHidden)
{
    std::cout << "added wake-ups per second " << name << ": " << withEditor.wakeUpsPerSecond - withoutEditor.wakeUpsPerSecond << "\n"
              << "added cpu percent of a core " << name << ": " << withEditor.cpuPercent - withoutEditor.cpuPercent << "\n"
              << "editor-only threads wake-ups per second " << name << ": " << editorThreadWakeUps (withEditor, window, windowHidden) << "\n";
}
} // namespace

int runEditorIdleMeter (const juce::File& bundle, double seconds, double sampleRateHz, int blockSizeInSamples,
                        const std::function<juce::Result (HostedPlugin&)>& configure)
{
    std::cout << std::fixed << std::setprecision (3);

    // A window manager may destroy the frame of a window being hidden while the framework still
    // asks about it; such errors concern windows that went away and end no measurement (Xlib's
    // own handler would end the process).
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    if (! juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        std::cerr << "rfenzo-host: --editor-idle-meter needs a display (set DISPLAY, or run it under tools/with-display.sh)." << std::endl;
        return 1;
    }

    auto plugin = loadConfiguredPlugin (bundle, sampleRateHz, blockSizeInSamples, configure);

    if (plugin == nullptr)
        return 1;

    auto& instance = plugin->getInstance();

    if (! instance.hasEditor())
    {
        std::cerr << "rfenzo-host: The plug-in has no editor." << std::endl;
        return 1;
    }

    instance.setNonRealtime (false);
    instance.prepareToPlay (sampleRateHz, blockSizeInSamples);

    HostEventLoop loop;
    PacedAudioThread audio (&instance, sampleRateHz, blockSizeInSamples);
    loop.runFor (editorSettleSeconds);

    // The host's own window, of the size the editor will have, without the editor: the editor
    // is asked for its size and closed again, so that nothing of it runs meanwhile.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditor());

    if (editor == nullptr)
    {
        std::cerr << "rfenzo-host: The plug-in did not open its editor." << std::endl;
        return 1;
    }

    const auto editorSize = editor->getBounds();
    editor.reset();
    loop.runFor (editorSettleSeconds);

    const auto settleAndMeasure = [&] (const std::string& name, double settleSeconds)
    {
        loop.runFor (settleSeconds);
        const auto figures = measure (loop, audio, seconds);
        print (name, figures);
        return figures;
    };

    juce::Component placeholder;
    placeholder.setSize (editorSize.getWidth(), editorSize.getHeight());
    auto window = std::make_unique<EditorWindow> (placeholder);
    const auto empty = settleAndMeasure ("window", paintSettleSeconds);

    window->setVisible (false);
    const auto emptyHidden = settleAndMeasure ("window hidden", paintSettleSeconds);
    window.reset();

    // The editor in the same window: open and idle, hidden as a host hides a closed plug-in
    // window (the editor lives on), shown again.
    editor.reset (instance.createEditor());

    if (editor == nullptr)
    {
        std::cerr << "rfenzo-host: The plug-in did not open its editor a second time." << std::endl;
        return 1;
    }

    window = std::make_unique<EditorWindow> (*editor);
    const auto open = settleAndMeasure ("editor open", editorSettleSeconds);

    window->setVisible (false);
    const auto hidden = settleAndMeasure ("editor hidden", paintSettleSeconds);

    window->setVisible (true);
    const auto shownAgain = settleAndMeasure ("editor shown again", paintSettleSeconds);

    window.reset();
    editor.reset();
    audio.stop();
    instance.releaseResources();

    printAdded ("open", open, empty, empty, emptyHidden);
    printAdded ("hidden", hidden, emptyHidden, empty, emptyHidden);
    printAdded ("shown again", shownAgain, empty, empty, emptyHidden);
    std::cout << std::flush;
    return 0;
}
} // namespace rfenzo::host
