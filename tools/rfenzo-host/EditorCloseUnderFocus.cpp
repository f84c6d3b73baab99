// The host's error handler names the connection an error came from: this file reaches the host
// framework's X connection (and is compiled on its own for that).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "tools/rfenzo-host/EditorCloseUnderFocus.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace rfenzo::host
{
namespace
{
constexpr int exitOnXError = 3;

/** Windows of the host's own inside each frame, one inside the other: the framework's walk up from
    the focused window asks about each of them in turn, which leaves the frame's destruction
    plenty of the plug-in's requests to land among. */
constexpr int hostWindowDepth = 64;

/** The settings manager's changes in each round, each read by every copy of the plug-in. */
constexpr int settingsChangesPerRound = 16;

//==============================================================================
/** The host's X error handler, installed for the whole process as hosts install theirs: any error
    ends the process, but for the one bad request the host makes on purpose on its own connection. */
namespace HostErrorHandler
{
    ::Display* ownConnection = nullptr;
    ::Display* frameworkConnection = nullptr;
    std::atomic<unsigned long> expectedSerial { 0 };
    std::atomic<bool> expectedErrorSeen { false };

    int handle (::Display* display, XErrorEvent* error)
    {
        if (display == ownConnection && error->serial == expectedSerial.load())
        {
            expectedErrorSeen = true;
            return 0;
        }

        std::fflush (stdout);
        std::fprintf (stderr, "rfenzo-host: X error %d on request %d (serial %lu) of %s connection; "
                              "ending the process, as hosts do\n",
                      (int) error->error_code, (int) error->request_code, error->serial,
                      display == ownConnection ? "the host's own"
                          : display == frameworkConnection ? "the host's framework's" : "another (a plug-in's, a neighbour's)");
        std::fflush (stderr);
        _exit (exitOnXError);
    }
}

//==============================================================================
/** A connection of the host's own to the display, closed with it. */
struct Connection
{
    Connection() : display (XOpenDisplay (nullptr)) {}
    ~Connection()   { if (display != nullptr) XCloseDisplay (display); }

    ::Display* const display;
    JUCE_DECLARE_NON_COPYABLE (Connection)
};

::Window makeWindow (::Display* display, ::Window parent, int width, int height, bool overrideRedirect)
{
    XSetWindowAttributes attributes {};
    attributes.override_redirect = overrideRedirect ? True : False;
    attributes.background_pixel = BlackPixel (display, DefaultScreen (display));
    return XCreateWindow (display, parent, 0, 0, (unsigned) width, (unsigned) height, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
}

std::vector<::Window> childrenOf (::Display* display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return {};

    std::vector<::Window> list (children, children + count);
    XFree (children);
    return list;
}

/** The plug-in's window once it shows, or 0: the framework's host window (the embedder) is the
    child of the host component's own window, and the plug-in's window the embedder's child. */
::Window findPluginWindow (::Display* display, ::Window hostComponentWindow)
{
    for (auto embedder : childrenOf (display, hostComponentWindow))
        for (auto child : childrenOf (display, embedder))
        {
            XWindowAttributes attributes;

            if (XGetWindowAttributes (display, child, &attributes) != 0 && attributes.map_state == IsViewable)
                return child;
        }

    return 0;
}

//==============================================================================
/** Watches, through the RECORD extension, the plug-in's connection asking the display about a
    window (X_QueryTree, X_GetProperty), and answers the first such question at once on a
    connection of its own, while the plug-in's walk or read goes on. */
class PluginQuestionWatch
{
public:
    explicit PluginQuestionWatch (::Window pluginWindow)
    {
        XRecordClientSpec client = pluginWindow;   // the client that made this window
        range = XRecordAllocRange();
        range->core_requests.first = X_QueryTree;
        range->core_requests.last = X_GetProperty;
        context = XRecordCreateContext (control.display, 0, &client, 1, &range, 1);
        XSync (control.display, False);

        recorder = std::thread ([this]
        {
            XRecordEnableContext (data.display, context, &PluginQuestionWatch::intercepted, (XPointer) this);
        });

        std::unique_lock lock (mutex);
        changed.wait (lock, [this] { return recording; });
    }

    ~PluginQuestionWatch()
    {
        XRecordDisableContext (control.display, context);
        XSync (control.display, False);
        recorder.join();
        XRecordFreeContext (control.display, context);
        XFree (range);
    }

    /** Calls ask(), again whenever the plug-in has not asked about window a while later, until it
        has (ask() must have been served by the display when it returns, and is never called again
        once the answer has run); answer runs then, on the watch's own connection, before the display serves the plug-in
        further. Returns once it has run. */
    void answerFirstQuestionAbout (::Window window, std::function<void()> ask, std::function<void (::Display*)> answer)
    {
        {
            std::scoped_lock lock (mutex);
            watchedWindow = window;
            onQuestion = std::move (answer);
            answered = false;
        }

        for (;;)
        {
            {
                // Not once answered: the answer may have hidden or destroyed what an ask names.
                const std::scoped_lock asking (askMutex);

                if (const std::scoped_lock lock (mutex); answered)
                    return;

                ask();
            }

            std::unique_lock lock (mutex);

            if (changed.wait_for (lock, std::chrono::milliseconds (100), [this] { return answered; }))
                return;
        }
    }

private:
    static void intercepted (XPointer closure, XRecordInterceptData* record)
    {
        auto& self = *(PluginQuestionWatch*) closure;

        if (record->category == XRecordStartOfData)
        {
            std::scoped_lock lock (self.mutex);
            self.recording = true;
            self.changed.notify_all();
        }
        else if (record->category == XRecordFromClient && record->data_len >= 2)
        {
            // Both requests name their window right after the request's header.
            const auto* request = (const xResourceReq*) record->data;
            std::scoped_lock lock (self.askMutex, self.mutex);

            if ((request->reqType == X_QueryTree || request->reqType == X_GetProperty)
                && ! self.answered && request->id == self.watchedWindow)
            {
                self.onQuestion (self.answerer.display);
                XSync (self.answerer.display, False);
                self.answered = true;
                self.changed.notify_all();
            }
        }

        XRecordFreeData (record);
    }

    Connection control, data, answerer;
    XRecordRange* range = nullptr;
    XRecordContext context = 0;
    std::thread recorder;

    std::mutex askMutex;   // an ask and the answer never overlap
    std::mutex mutex;
    std::condition_variable changed;
    bool recording = false, answered = false;
    ::Window watchedWindow = 0;
    std::function<void (::Display*)> onQuestion;
};

/** The focus comes to the editor and leaves it for a window of the host's, as an embedder tells it.
    The host's own framework window around the editor may take the focus back meanwhile (it hands
    it on to the editor): then the plug-in finds its editor focused and asks nothing, and the focus
    is moved again. */
void moveFocusOutOfEditor (::Display* host, ::Window pluginWindow, ::Window target)
{
    XSetInputFocus (host, pluginWindow, RevertToParent, CurrentTime);
    XSetInputFocus (host, target, RevertToParent, CurrentTime);

    XEvent focusOut {};
    focusOut.xclient.type = ClientMessage;
    focusOut.xclient.window = pluginWindow;
    focusOut.xclient.message_type = XInternAtom (host, "_XEMBED", False);
    focusOut.xclient.format = 32;
    focusOut.xclient.data.l[0] = CurrentTime;
    focusOut.xclient.data.l[1] = 5;   // XEMBED_FOCUS_OUT
    XSendEvent (host, pluginWindow, False, NoEventMask, &focusOut);
    // Done before the answer can hide the windows named here.
    XSync (host, False);
}

/** The display's settings manager, played by the host: it owns the settings selection with a
    window whose settings (none) the framework reads when it opens its display, and watches. */
struct SettingsManager
{
    explicit SettingsManager (::Display* displayIn)
        : display (displayIn),
          window (XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0)),
          settings (XInternAtom (display, "_XSETTINGS_SETTINGS", False))
    {
        publish();
        XSetSelectionOwner (display, XInternAtom (display, "_XSETTINGS_S0", False), window, CurrentTime);
        XSync (display, False);
    }

    /** A new serial and no settings, in this machine's byte order. */
    void publish()
    {
        const std::uint32_t values[] = { ++serial, 0 };
        unsigned char bytes[12] = { (unsigned char) (XImageByteOrder (display) == LSBFirst ? LSBFirst : MSBFirst) };
        std::memcpy (bytes + 4, values, sizeof (values));
        XChangeProperty (display, window, settings, settings, 8, PropModeReplace, bytes, (int) sizeof (bytes));
    }

    bool isWatched() const
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes (display, window, &attributes) != 0
            && (attributes.all_event_masks & PropertyChangeMask) != 0;
    }

    ::Display* const display;
    const ::Window window;
    const Atom settings;
    std::uint32_t serial = 0;
};

/** Another user of Xlib in the process, loaded from a shared library: see --x-error-neighbour. */
class XErrorNeighbour
{
public:
    explicit XErrorNeighbour (const juce::File& library)
        : handle (dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL)),
          startThread (handle != nullptr ? (int (*)()) dlsym (handle, "rfenzo_x_error_neighbour_start") : nullptr),
          stopThread (handle != nullptr ? (long (*)()) dlsym (handle, "rfenzo_x_error_neighbour_stop") : nullptr)
    {
    }

    // The library stays loaded: its handler may be the process's still.
    ~XErrorNeighbour()   { stop(); }

    bool isLoaded() const   { return startThread != nullptr && stopThread != nullptr; }

    /** Starts its thread; returns once it has swapped the handler once. */
    bool start()            { return running = startThread() == 0; }

    /** Ends its thread; returns how often it swapped the handler, or -1 when it did not run. */
    long stop()             { return std::exchange (running, false) ? stopThread() : -1; }

private:
    void* const handle;
    int (*const startThread)();
    long (*const stopThread)();
    bool running = false;

    JUCE_DECLARE_NON_COPYABLE (XErrorNeighbour)
};

/** Runs the host's event loop (which also serves the plug-in's display connection, through the
    run loop the framework's host window gives the plug-in) until done() holds. */
void runEventLoopUntil (const std::function<bool()>& done)
{
    while (! done())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

/** Waits until the host's event loop has finished whatever it was doing (say, the plug-in's handling
    of its display's events) and come round again. */
void waitForEventLoopTurn()
{
    std::promise<void> turned;
    juce::MessageManager::callAsync ([&turned] { turned.set_value(); });
    turned.get_future().wait();
}
} // namespace

//==============================================================================
int runEditorCloseUnderFocus (const juce::File& bundle, int rounds, const CloseCompanions& companions,
                              const std::function<juce::Result (HostedPlugin&)>& configure)
{
    const auto fail = [] (const juce::String& message)
    {
        std::cerr << "rfenzo-host: " << message << std::endl;
        return 1;
    };

    Connection host;

    if (host.display == nullptr || ! juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return fail ("--editor-close-under-focus needs a display (set DISPLAY, or run it under tools/with-display.sh).");

    int opcode = 0, event = 0, error = 0;

    if (! XQueryExtension (host.display, "RECORD", &opcode, &event, &error))
        return fail ("--editor-close-under-focus needs the display's RECORD extension.");

    // Played by the host from before the plug-in opens its connection, so that the plug-in reads
    // and watches it (the host's own framework opened its connection before and knows none).
    SettingsManager settingsManager (host.display);

    HostErrorHandler::ownConnection = host.display;
    HostErrorHandler::frameworkConnection = juce::XWindowSystem::getInstance()->getDisplay();
    XSetErrorHandler (HostErrorHandler::handle);

    juce::String loadError;
    auto plugin = HostedPlugin::load (bundle, 48000.0, 512, loadError);

    if (plugin == nullptr)
        return fail (loadError);

    if (auto result = configure (*plugin); result.failed())
        return fail (result.getErrorMessage());

    // Without an editor, the second copy keeps its own message thread, which reads the settings.
    std::unique_ptr<HostedPlugin> secondCopy;

    if (companions.secondCopy.has_value())
        if (secondCopy = HostedPlugin::load (*companions.secondCopy, 48000.0, 512, loadError); secondCopy == nullptr)
            return fail (loadError);

    std::optional<XErrorNeighbour> neighbour;

    if (companions.xErrorNeighbour.has_value())
        if (! neighbour.emplace (*companions.xErrorNeighbour).isLoaded())
        {
            const auto* why = dlerror();
            return fail ("Could not load the X error neighbour " + companions.xErrorNeighbour->getFullPathName()
                         + ": " + juce::String (why != nullptr ? why : "no start and stop functions"));
        }

    if (! plugin->getInstance().hasEditor())
        return fail ("The plug-in has no editor.");

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->getInstance().createEditor());

    if (editor == nullptr)
        return fail ("The plug-in did not open its editor.");

    // The host's window for the editor, in the first frame: the framework's host window goes into it.
    const auto root = DefaultRootWindow (host.display);
    const int width = 1200, height = 800;
    auto frame = makeWindow (host.display, root, width, height, true);
    const auto parent = makeWindow (host.display, frame, width, height, false);
    XMapWindow (host.display, parent);
    XMapWindow (host.display, frame);
    XSync (host.display, False);

    editor->setSize (width, height);
    editor->addToDesktop (0, (void*) parent);
    editor->setVisible (true);

    const auto hostComponentWindow = (::Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
    ::Window pluginWindow = 0;
    runEventLoopUntil ([&]
    {
        pluginWindow = findPluginWindow (host.display, hostComponentWindow);
        return pluginWindow != 0;
    });

    int survived = 0;
    long neighbourSwaps = -1;
    const auto neighbourRounds = (rounds + 1) / 2;
    std::optional<SettingsManager> newSettingsManager;
    {
        PluginQuestionWatch watch (pluginWindow);
        runEventLoopUntil ([&] { return settingsManager.isWatched(); });
        std::atomic<bool> finished { false };

        std::thread driver ([&]
        {
            // The settings manager is replaced right after it changed its settings: the plug-in reads
            // them from a window that is gone. Holding the display meanwhile, so that the plug-in's
            // read comes after.
            watch.answerFirstQuestionAbout (settingsManager.window, [&, asked = false]() mutable
            {
                if (std::exchange (asked, true))
                    return;

                XGrabServer (host.display);
                settingsManager.publish();
                newSettingsManager.emplace (host.display);
                XDestroyWindow (host.display, settingsManager.window);
                XUngrabServer (host.display);
                XSync (host.display, False);
            },
            [] (::Display*) {});
            waitForEventLoopTurn();
            std::cout << "settings manager gone while read: survived" << std::endl;

            if (neighbour.has_value() && ! neighbour->start())
            {
                finished = true;
                return;
            }

            for (int round = 0; round < rounds; ++round)
            {
                if (round == neighbourRounds && neighbour.has_value())
                    neighbourSwaps = neighbour->stop();

                // Each round a new frame, as a window manager frames a window each time it shows.
                if (round > 0)
                {
                    frame = makeWindow (host.display, root, width, height, true);
                    XReparentWindow (host.display, parent, frame, 0, 0);
                    XMapWindow (host.display, parent);
                    XMapWindow (host.display, frame);
                }

                auto innermost = frame;

                for (int level = 0; level < hostWindowDepth; ++level)
                {
                    innermost = makeWindow (host.display, innermost, 1, 1, false);
                    XMapWindow (host.display, innermost);
                }

                for (int change = 0; change < settingsChangesPerRound; ++change)
                    newSettingsManager->publish();

                XSync (host.display, False);

                // What a window manager does when the window it framed hides, as soon as the plug-in
                // starts its walk up from the window the focus went to.
                watch.answerFirstQuestionAbout (innermost,
                                                [&] { moveFocusOutOfEditor (host.display, pluginWindow, innermost); },
                                                [&] (::Display* windowManager)
                                                {
                                                    XUnmapWindow (windowManager, parent);
                                                    XReparentWindow (windowManager, parent, DefaultRootWindow (windowManager), 0, 0);
                                                    XDestroyWindow (windowManager, frame);
                                                });
                XSync (host.display, False);
                waitForEventLoopTurn();
                ++survived;
            }

            if (const auto swaps = neighbour.has_value() ? neighbour->stop() : -1; swaps >= 0)
                neighbourSwaps = swaps;

            finished = true;
        });

        runEventLoopUntil ([&] { return finished.load(); });
        driver.join();
    }

    if (neighbour.has_value() && neighbourSwaps < 0)
        return fail ("The X error neighbour did not start.");

    std::cout << "editor closes survived: " << survived << " of " << rounds << std::endl;
    std::cout << "new settings manager watched: " << (newSettingsManager->isWatched() ? "yes" : "no") << std::endl;

    if (neighbour.has_value())
        std::cout << "x error neighbour swapped the handler " << neighbourSwaps << " times during the first "
                  << std::min (neighbourRounds, rounds) << " closes" << std::endl;

    // Whoever set the process's handler since must have put the host's back. Another one may pass
    // the host's error anywhere, even round and round between two copies of a handler for ever.
    const auto installed = XSetErrorHandler (HostErrorHandler::handle);
    XSetErrorHandler (installed);
    std::cout << "host's X error handler still installed: " << (installed == HostErrorHandler::handle ? "yes" : "no") << std::endl;

    if (installed != HostErrorHandler::handle)
        return 1;

    // The host's own mistake: a question about the frame it destroyed last.
    ::Window treeRoot = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    HostErrorHandler::expectedSerial = NextRequest (host.display);

    if (XQueryTree (host.display, frame, &treeRoot, &up, &children, &count) != 0)
        XFree (children);

    std::cout << "host's own bad request reached its handler: "
              << (HostErrorHandler::expectedErrorSeen ? "yes" : "no") << std::endl;

    editor.reset();
    plugin.reset();
    secondCopy.reset();
    return HostErrorHandler::expectedErrorSeen ? 0 : 1;
}
} // namespace rfenzo::host
