// R-Fenzo: included by the patched copy of the framework's juce_linux_XWindowSystem.cpp, inside the
// framework's namespace once its X11 symbols are declared; it includes nothing of its own.
//
// A plug-in's editor lives in windows of the host and of the window manager: its parent, the
// parent's ancestors up to the manager's frame, the settings manager's window. Any of them may be
// destroyed while the framework asks about it (a frame goes as its window hides), and the error of
// such a request goes to the process's X error handler, which in a plug-in is the host's: many
// hosts end the process there. These requests run inside a trap that takes their errors as "gone,
// not ours" and hands every other error on, untouched, to the handler that was installed before.

namespace rfenzo
{
/** Traps the X errors of the requests the calling thread makes on one display connection from its
    construction until end(): an error of that connection with a serial at or after the trap's
    first request is recorded and taken; every other error (another connection's, an earlier
    request's) goes to the handler that was installed before, as if the trap were not there.

    Xlib's error handler is one for the whole process. The trap installs its handler only while it
    lasts and puts the previous one back; end() first syncs, so that the error of every trapped
    request has arrived while the trap is in place. Should another thread of the host replace the
    handler while a trap lasts, its handler stays (it would otherwise be lost) and ours, which it
    may later restore, forwards everything once no trap is active; the next trap removes it again.

    Traps nest on one thread. Hold the display's ScopedXLock around the trap: Xlib only delivers a
    connection's errors to the thread reading from it, and the lock keeps other threads' requests
    out of the trapped serials where Xlib is thread-safe; the trap's own mutex keeps this module's
    threads out of each other's traps where it is not (a plug-in does not initialise Xlib threads).
*/
class ForeignWindowErrorTrap
{
public:
    explicit ForeignWindowErrorTrap (::Display* displayIn)
        : display (displayIn), lock (getState().mutex)
    {
        auto& state = getState();
        firstSerial = NextRequest (display);

        if (state.depth++ == 0)
        {
            state.anyError = false;
            state.firstSerial = firstSerial;
            state.display = display;

            const auto old = X11Symbols::getInstance()->xSetErrorHandler (handleError);

            // Ours is still installed when a host's thread put it back after this module's last trap.
            if (old != handleError)
                state.previous = old;
        }
    }

    ~ForeignWindowErrorTrap()   { end(); }

    /** Waits until the display has answered every trapped request and ends the trap.
        Returns true when one of the requests made since this trap began failed. */
    bool end()
    {
        if (ended)
            return failed;

        ended = true;
        auto& state = getState();
        X11Symbols::getInstance()->xSync (display, False);
        failed = state.anyError && state.lastErrorSerial >= firstSerial;

        if (--state.depth == 0)
        {
            state.display = nullptr;
            const auto current = X11Symbols::getInstance()->xSetErrorHandler (state.previous);

            // Another thread installed its own handler meanwhile: keep it.
            if (current != handleError)
                X11Symbols::getInstance()->xSetErrorHandler (current);
        }

        return failed;
    }

private:
    struct State
    {
        std::recursive_mutex mutex;
        int depth = 0;                                  // guarded by mutex
        std::atomic<::Display*> display { nullptr };    // the trapped connection; null between traps
        std::atomic<unsigned long> firstSerial { 0 };
        std::atomic<XErrorHandler> previous { nullptr };
        bool anyError = false;                          // written by the trapping thread only
        unsigned long lastErrorSerial = 0;
    };

    static State& getState()
    {
        static State state;
        return state;
    }

    static int handleError (::Display* errorDisplay, XErrorEvent* error)
    {
        auto& state = getState();

        // Only the thread that holds the trap reads this connection's replies.
        if (errorDisplay != nullptr && errorDisplay == state.display.load() && error->serial >= state.firstSerial.load())
        {
            // Errors arrive in the order of their requests.
            state.lastErrorSerial = error->serial;
            state.anyError = true;
            return 0;
        }

        const auto previous = state.previous.load();
        return previous != nullptr && previous != handleError ? previous (errorDisplay, error) : 0;
    }

    ::Display* display;
    std::unique_lock<std::recursive_mutex> lock;
    unsigned long firstSerial = 0;
    bool ended = false, failed = false;

    JUCE_DECLARE_NON_COPYABLE (ForeignWindowErrorTrap)
};

/** XQueryTree of a window that may belong to the host or the window manager: fails (returns 0,
    with no list to free) when the window has gone, instead of raising the process's X error. */
inline Status queryForeignWindowTree (::Display* display, ::Window window, ::Window* root, ::Window* parent,
                                      ::Window** children, unsigned int* numChildren)
{
    ForeignWindowErrorTrap trap (display);
    const auto result = X11Symbols::getInstance()->xQueryTree (display, window, root, parent, children, numChildren);
    trap.end();
    return result;
}
} // namespace rfenzo
