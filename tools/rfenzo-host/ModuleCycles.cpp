#include "tools/rfenzo-host/ModuleCycles.h"
#include "tools/rfenzo-host/ContentServicePrograms.h"
#include "tools/rfenzo-host/DirectEffect.h"
#include "tools/rfenzo-host/EditorWindow.h"
#include "tools/rfenzo-host/EmbeddedEditorView.h"
#include "tools/rfenzo-host/IdleMeasurement.h"
#include "tools/rfenzo-host/ProcFiles.h"
#include "tools/rfenzo-host/UnloadableModule.h"

#include "processor/FenzoContentLibraryAccess.h"

#include <malloc.h>

#include <functional>
#include <iostream>

namespace rfenzo::host
{
namespace
{
/** Only guards against something that never happens: every wait below ends on an event. */
constexpr double cycleEventBoundMs = 30000.0;
/** How long the message loop runs between two looks at what a wait waits for. */
constexpr int cycleLookIntervalMs = 10;
/** Seconds of audio per cycle: a burst of noise and the start of its tail. */
constexpr double cycleAudioSeconds = 1.0;
/** Extra time the open editor gets after the content service answered, for its poll and timers. */
constexpr int cycleEditorExtraMs = 500;

long residentKilobytes()
{
    return (long) readStatusField (readProcFile ("/proc/self/status"), "VmRSS");
}

long heapInUseKilobytes()
{
    const auto info = ::mallinfo2();
    return (long) ((info.uordblks + info.hblkhd) / 1024);
}

/** Runs the message loop until done() holds or the bound passes; returns done(). */
bool pumpUntil (const std::function<bool()>& done)
{
    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + cycleEventBoundMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > giveUpAt)
            return done();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (cycleLookIntervalMs);
    }

    return true;
}

bool contentServiceAnswers (IFenzoContentLibrary& library)
{
    Steinberg::TBool configured = 0;
    Steinberg::int32 phase = 0;
    char message[256] {};
    return library.getStatus (&configured, &phase, message, (Steinberg::int32) sizeof (message)) != 0;
}

/** The host's own threads and windows exist before the first load, so that none of them is
    counted as the module's: the framework's timer thread, and a window's share of the display. */
void warmUpHost (bool withWindow)
{
    struct Tick final : juce::Timer
    {
        void timerCallback() override { stopTimer(); }
    } tick;

    tick.startTimer (1);
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<EditorWindow> window;

    if (withWindow)
    {
        content = std::make_unique<juce::Component>();
        content->setSize (200, 100);
        window = std::make_unique<EditorWindow> (*content);
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    window.reset();
}

struct CycleReport
{
    long residentKb = 0, heapKb = 0;
    int moduleThreads = 0, threadsLeft = 0, programsLeft = 0, runLoopLeft = 0;
    bool contentServiceAnswered = false, mapped = false;
    float peak = 0.0f;
    std::string threadNames;
};

/** One load, use and unload; fails only when the plug-in could not be loaded or used. */
juce::Result runOneCycle (const ModuleCycleRequest& request, const juce::MemoryBlock* state, CycleReport& report)
{
    const auto threadsBefore = readThreadCounts();
    std::string libraryPath;

    {
        juce::String error;
        auto module = UnloadableModule::open (request.bundle, error);

        if (module == nullptr)
            return juce::Result::fail (error);

        libraryPath = module->getLibraryPath();
        // Goes before the module: what the editor left registered is counted, then dropped, so the
        // report shows it instead of a call into the unloaded module.
        HostRunLoop runLoop;
        auto effect = DirectEffect::create (module->getFactory(), error);

        if (effect == nullptr)
            return juce::Result::fail (error);

        if (state != nullptr)
            if (auto result = effect->restoreState (*state); result.failed())
                return result;

        if (auto result = effect->prepare (request.sampleRateHz, request.blockSizeInSamples); result.failed())
            return result;

        const auto blocksPerCycle = juce::jmax (1, (int) (cycleAudioSeconds * request.sampleRateHz) / request.blockSizeInSamples);
        report.peak = effect->process (blocksPerCycle);

        // The content service starts on the library's first request, as when a user opens the library.
        if (auto* library = effect->getContentLibrary())
        {
            library->refresh (false);
            std::unique_ptr<EmbeddedEditorView> editor;

            if (request.openEditor)
            {
                editor = EmbeddedEditorView::open (effect->createEditorView(), runLoop, error);

                if (editor == nullptr)
                    return juce::Result::fail (error);
            }

            // The audio keeps running while the editor is open, a block per look.
            report.contentServiceAnswered = pumpUntil ([&]
            {
                report.peak = juce::jmax (report.peak, effect->process (1));
                return contentServiceAnswers (*library);
            });

            if (editor != nullptr)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (cycleEditorExtraMs);

            for (const auto& [id, thread] : readThreadCounts())
                if (threadsBefore.count (id) == 0)
                {
                    report.threadNames += (report.moduleThreads > 0 ? ", " : "") + thread.name;
                    ++report.moduleThreads;
                }

            editor.reset();
        }

        report.runLoopLeft = runLoop.countRegistrations();
        effect->release();
        effect.reset();
    }

    // A joined thread can stay in /proc for a moment; a thread that is not joined stays for good.
    // Whatever collects the content service program once it ends is such a thread: when none is
    // left, a program still running or uncollected now stays a child of the host for good.
    pumpUntil ([&] { return readThreadCounts().size() <= threadsBefore.size(); });

    report.threadsLeft = juce::jmax (0, (int) readThreadCounts().size() - (int) threadsBefore.size());
    report.programsLeft = countContentServicePrograms();
    report.mapped = isLibraryMapped (libraryPath);
    report.residentKb = residentKilobytes();
    report.heapKb = heapInUseKilobytes();
    return juce::Result::ok();
}

void printCycle (int cycle, const CycleReport& report)
{
    const auto yesNo = [] (bool value) { return value ? "yes" : "no"; };
    std::cout << "cycle " << cycle << ": rss-kb " << report.residentKb << " heap-kb " << report.heapKb
              << " module-threads " << report.moduleThreads << " threads-left " << report.threadsLeft
              << " content-service " << yesNo (report.contentServiceAnswered)
              << " programs-left " << report.programsLeft << " run-loop-left " << report.runLoopLeft
              << " mapped " << yesNo (report.mapped) << " peak " << report.peak << "\n"
              << "cycle " << cycle << " threads: " << report.threadNames << std::endl;
}
} // namespace

int runModuleCycles (const ModuleCycleRequest& request)
{
    if (request.openEditor && ! juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        std::cerr << "rfenzo-host: --editor needs a display (set DISPLAY, or run it under tools/with-display.sh)." << std::endl;
        return 1;
    }

    juce::MemoryBlock state;

    if (request.stateIn.has_value() && (! request.stateIn->existsAsFile() || ! request.stateIn->loadFileAsData (state)
                                        || state.isEmpty()))
    {
        std::cerr << "rfenzo-host: The state file '" << request.stateIn->getFullPathName() << "' could not be read." << std::endl;
        return 1;
    }

    warmUpHost (request.openEditor);

    for (int cycle = 1; cycle <= request.cycles; ++cycle)
    {
        CycleReport report;

        if (auto result = runOneCycle (request, request.stateIn.has_value() ? &state : nullptr, report); result.failed())
        {
            std::cerr << "rfenzo-host: cycle " << cycle << ": " << result.getErrorMessage() << std::endl;
            return 1;
        }

        printCycle (cycle, report);
    }

    return 0;
}
} // namespace rfenzo::host
