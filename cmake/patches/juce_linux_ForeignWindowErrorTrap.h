// R-Fenzo: included by the patched copy of the framework's juce_gui_basics.cpp once the framework's
// X11 symbols are defined, before the patched copies of its X11 files that use it.
//
// A plug-in's editor lives among windows of the host, the window manager and other programs: its
// parent and the parent's ancestors, the focused window, the settings manager's window, a drag
// source, a clipboard requestor. Any of them may be destroyed while the framework asks about or
// sends to it (a frame goes as its window hides), and by default the error of such a request goes
// to the process's X error handler, which in a plug-in is the host's: many hosts end the process
// there. These requests run inside a trap that drops their errors on this module's own display
// connection, before any process-wide handler could see them.
//
// The process's handler is never touched nor relied on: it is one for the whole process, and other
// code (the host, other plug-ins, another copy of this module, graphics libraries) sets it and puts
// it back on its own threads whenever it likes. Xlib's per-connection hook for turning a wire error
// into an error event (XESetWireToError) sees every error of a connection first, in _XError with
// the connection locked, and drops it by returning False. Each copy of this module opens its own
// connection (its own XWindowSystem) and hooks only that one.
#pragma once

#include <X11/Xproto.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace juce::rfenzo
{
/** The requests of the open traps on each of this module's display connections, and the hooks that
    drop their errors.

    A connection is hooked at its first trap for every error code (whatever a trapped request may
    raise: BadWindow, BadDrawable, BadMatch, BadAtom, BadValue, BadAccess, an extension's error),
    and stays hooked until it closes: a hook is never taken out again, since another hook installed
    after it may pass errors on to it. Each hook passes every error it does not drop on to the one
    it replaced. The hooks stay valid after the module is unloaded: it stays mapped (-z nodelete),
    and its connection closes before (the framework closes it with its last instance).

    Lock order: a connection's lock, then this object's mutex. Xlib calls the hook with the
    connection locked; nothing holds the mutex across an Xlib call.
*/
class TrappedRequests
{
public:
    using WireToError = Bool (*) (::Display*, XErrorEvent*, xError*);

    /** Never destroyed: a connection's errors may arrive while the process ends. */
    static TrappedRequests& get()
    {
        static auto* const instance = new TrappedRequests;
        return *instance;
    }

    /** Starts a trap of the requests from firstSerial on. The caller holds the connection's lock. */
    int open (::Display* display, unsigned long firstSerial)
    {
        Connection* connection = nullptr;
        bool isNew = false;
        int id = 0;

        {
            const std::scoped_lock lock (mutex);
            connection = find (display);

            if (connection == nullptr)
            {
                connections.push_back (std::make_unique<Connection> (display));
                connection = connections.back().get();
                isNew = true;
            }

            id = ++lastTrapId;
            connection->traps.push_back ({ id, firstSerial, false });
        }

        // The connection's lock keeps its errors from being read meanwhile.
        if (isNew)
            hook (*connection);

        return id;
    }

    /** Ends a trap once every error of its requests has arrived; true when one of them failed. */
    bool close (::Display* display, int id)
    {
        const std::scoped_lock lock (mutex);

        if (auto* connection = find (display))
        {
            auto& traps = connection->traps;
            const auto trap = std::find_if (traps.begin(), traps.end(), [id] (const Trap& t) { return t.id == id; });

            if (trap != traps.end())
            {
                const auto failed = trap->failed;
                traps.erase (trap);
                return failed;
            }
        }

        return false;
    }

    /** Forgets a connection that has been closed (a later one may have its address). */
    void forget (::Display* display)
    {
        const std::scoped_lock lock (mutex);
        connections.erase (std::remove_if (connections.begin(), connections.end(),
                                           [display] (const auto& c) { return c->display == display; }),
                           connections.end());
    }

private:
    struct Trap
    {
        int id;
        unsigned long firstSerial;
        bool failed;
    };

    struct Connection
    {
        explicit Connection (::Display* d) : display (d) {}

        ::Display* const display;
        std::atomic<WireToError> previous[256] {};   // by error code: the hook ours replaced
        std::vector<Trap> traps;                      // guarded by the mutex
    };

    Connection* find (::Display* display) const
    {
        for (const auto& c : connections)
            if (c->display == display)
                return c.get();

        return nullptr;
    }

    /** Installs the hook for every error code. Should Xlib lack XESetWireToError (every one since
        X11R5 has it), errors go where they went before there was a trap. */
    static void hook (Connection& connection)
    {
        using SetWireToError = WireToError (*) (::Display*, int, WireToError);

        // The library the framework's X11Symbols loaded; its handle, taken again here, keeps it loaded.
        auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);

        if (library == nullptr)
            return;

        if (auto* setWireToError = reinterpret_cast<SetWireToError> (dlsym (library, "XESetWireToError")))
            for (int code = 1; code < 256; ++code)   // 0 is success, never an error
                connection.previous[code] = setWireToError (connection.display, code, dropTrapped);

        dlclose (library);
    }

    static Bool dropTrapped (::Display* display, XErrorEvent* error, xError* wire)
    {
        auto& self = get();
        WireToError previous = nullptr;

        {
            const std::scoped_lock lock (self.mutex);

            if (auto* connection = self.find (display))
            {
                // The connection was locked from each trap's first request on: every later
                // request is a trapped one.
                bool trapped = false;

                for (auto& trap : connection->traps)
                {
                    if (error->serial >= trap.firstSerial)
                    {
                        trap.failed = true;
                        trapped = true;
                    }
                }

                if (trapped)
                    return False;

                previous = connection->previous[error->error_code];
            }
        }

        return previous != nullptr ? previous (display, error, wire) : True;
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> connections;
    int lastTrapId = 0;
};

/** Drops the X errors of the requests the calling thread makes on one display connection from its
    construction until end(), and tells whether there were any; every other error goes on as if
    the trap were not there.

    Holds the connection's lock (XLockDisplay, which nests) from before its first request until
    every error of its requests has arrived, so that no other thread's request falls among them
    where Xlib is thread-safe. Traps nest.
*/
class ForeignWindowErrorTrap
{
public:
    explicit ForeignWindowErrorTrap (::Display* displayIn)
        : display (displayIn)
    {
        X11Symbols::getInstance()->xLockDisplay (display);
        id = TrappedRequests::get().open (display, NextRequest (display));
    }

    ~ForeignWindowErrorTrap()   { end(); }

    /** Waits until the display has answered every trapped request and ends the trap.
        Returns true when one of the requests made since this trap began failed. */
    bool end()
    {
        if (! ended)
        {
            ended = true;
            X11Symbols::getInstance()->xSync (display, False);
            failed = TrappedRequests::get().close (display, id);
            X11Symbols::getInstance()->xUnlockDisplay (display);
        }

        return failed;
    }

private:
    ::Display* const display;
    int id = 0;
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
} // namespace juce::rfenzo
