// The host's event loop flushes its requests to the display, as a host toolkit's does before it
// sleeps: this file reaches the framework's X connection (and is compiled on its own for that).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "tools/rfenzo-host/DisplayPointer.h"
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
    HostEventLoop()    { startTimer (tickIntervalMs); }
    ~HostEventLoop() override   { stopTimer(); }

    static constexpr int tickIntervalMs = 250;

    /** Runs on each tick of the host's timer. */
    std::function<void()> onTick;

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
    void timerCallback() override
    {
        if (onTick != nullptr)
            onTick();
    }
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
// Sound long enough to fill a reverb's tail, at -12 dBFS.
constexpr double playbackSeconds = 2.0;
constexpr float playbackPeak = 0.25f;
// Silence after playback: a meter falling 20 dB a second reaches -120 dBFS from full scale in this
// time, and the output must have been silent this long before the meters count as fallen. The
// output gets this long to fall silent at all.
constexpr double meterFallSeconds = 6.0;
constexpr double tailLimitSeconds = 60.0;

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

    DisplayPointer pointer;

    if (! juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() || ! pointer.isAvailable())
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

    // The user's pointer is elsewhere in the host throughout, moving now and then, unless they
    // work in the editor.
    HostEventLoop loop;
    juce::Rectangle<int> windowArea;
    auto pointerWanders = true;
    loop.onTick = [&] { if (pointerWanders) pointer.wanderAwayFrom (windowArea); };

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

    std::unique_ptr<EditorWindow> window;
    const auto openEditor = [&]
    {
        editor.reset (instance.createEditor());

        if (editor == nullptr)
        {
            std::cerr << "rfenzo-host: The plug-in did not open its editor again." << std::endl;
            return false;
        }

        window = std::make_unique<EditorWindow> (*editor);
        return true;
    };

    // The user works in the editor, and leaves the pointer on it while the host hides or closes
    // its window (the user pressed a key, or the host closed it): the plug-in hears nothing of
    // the pointer leaving. Then the pointer goes elsewhere in the host.
    const auto workInEditorUntil = [&] (const std::function<void()>& closing)
    {
        pointerWanders = false;
        const auto area = editor->getScreenBounds();

        for (int step = 0; step < 8; ++step)
        {
            pointer.moveTo (area.getCentre().translated (12 * step, 5 * step));
            loop.runFor (0.1);
        }

        closing();
        loop.runFor (0.3);
        pointerWanders = true;
    };

    juce::Component placeholder;
    placeholder.setSize (editorSize.getWidth(), editorSize.getHeight());
    window = std::make_unique<EditorWindow> (placeholder);
    windowArea = window->getScreenBounds();
    const auto empty = settleAndMeasure ("window", paintSettleSeconds);

    window->setVisible (false);
    const auto emptyHidden = settleAndMeasure ("window hidden", paintSettleSeconds);
    window.reset();

    // The editor in the same window: open and idle; hidden as a host hides a closed plug-in
    // window (the editor lives on), and shown again; closed (its view removed and released, as
    // hosts do when the user closes the plug-in window) and opened anew; then after playback, once
    // the output has fallen silent and the meters to their floor.
    if (! openEditor())
        return 1;

    const auto open = settleAndMeasure ("editor open", editorSettleSeconds);

    workInEditorUntil ([&] { window->setVisible (false); });
    const auto hidden = settleAndMeasure ("editor hidden", paintSettleSeconds);

    window->setVisible (true);
    const auto shownAgain = settleAndMeasure ("editor shown again", paintSettleSeconds);

    workInEditorUntil ([&] { window.reset(); editor.reset(); });

    if (! openEditor())
        return 1;

    const auto reopened = settleAndMeasure ("editor reopened", editorSettleSeconds);

    audio.setInputNoiseLevel (playbackPeak);
    loop.runFor (playbackSeconds);
    audio.setInputNoiseLevel (0.0f);
    const auto silenceFrom = Clock::now();
    const auto fallSeconds = [&audio] { return std::chrono::duration<double> (Clock::now() - audio.getLastSoundingOutput()).count(); };

    while (fallSeconds() < meterFallSeconds && std::chrono::duration<double> (Clock::now() - silenceFrom).count() < tailLimitSeconds)
        loop.runFor (0.25);

    if (fallSeconds() < meterFallSeconds)
    {
        std::cerr << "rfenzo-host: The plug-in's output did not fall silent within " << tailLimitSeconds << " s after playback." << std::endl;
        return 1;
    }

    std::cout << "output silent after playback seconds: "
              << std::max (0.0, std::chrono::duration<double> (audio.getLastSoundingOutput() - silenceFrom).count()) << "\n";
    const auto afterPlayback = measure (loop, audio, seconds);
    print ("editor after playback", afterPlayback);

    window.reset();
    editor.reset();
    audio.stop();
    instance.releaseResources();

    printAdded ("open", open, empty, empty, emptyHidden);
    printAdded ("hidden", hidden, emptyHidden, empty, emptyHidden);
    printAdded ("shown again", shownAgain, empty, empty, emptyHidden);
    printAdded ("reopened", reopened, empty, empty, emptyHidden);
    printAdded ("after playback", afterPlayback, empty, empty, emptyHidden);
    std::cout << std::flush;
    return 0;
}
} // namespace rfenzo::host
