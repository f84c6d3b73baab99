// Another user of Xlib in a host's process, as another plug-in or a graphics library may be, loaded
// into rfenzo-host (--x-error-neighbour). Its thread, on a display connection of its own, sets its
// own X error handler around a few requests, one of which fails on purpose, and puts back the
// handler it found, again and again: the usual way to catch the errors of a few requests. Its
// handler takes every error it sees, as such handlers do while they are installed.
//
// rfenzo_x_error_neighbour_start() starts the thread and returns once it has done so once (0), or
// fails (-1) without a display. rfenzo_x_error_neighbour_stop() ends it and returns how often it
// swapped the handler.

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
int takeError (Display*, XErrorEvent*)
{
    return 0;
}

struct Neighbour
{
    Display* display = nullptr;
    std::thread thread;
    std::atomic<bool> stopping { false };
    std::atomic<long> swaps { 0 };
    std::mutex mutex;
    std::condition_variable swapped;
};

Neighbour* running = nullptr;

void swapAroundRequests (Neighbour& neighbour)
{
    const auto root = DefaultRootWindow (neighbour.display);

    while (! neighbour.stopping.load())
    {
        const auto found = XSetErrorHandler (takeError);
        XWindowAttributes attributes;
        XGetWindowAttributes (neighbour.display, root, &attributes);
        XGetWindowAttributes (neighbour.display, (Window) 1, &attributes);   // no such window
        XSync (neighbour.display, False);
        XSetErrorHandler (found);

        // Its requests between traps: about as long without its handler as with it.
        XGetWindowAttributes (neighbour.display, root, &attributes);
        XSync (neighbour.display, False);

        {
            std::scoped_lock lock (neighbour.mutex);
            ++neighbour.swaps;
        }

        neighbour.swapped.notify_all();
    }
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) int rfenzo_x_error_neighbour_start()
{
    if (running != nullptr)
        return -1;

    auto* neighbour = new Neighbour;
    neighbour->display = XOpenDisplay (nullptr);

    if (neighbour->display == nullptr)
    {
        delete neighbour;
        return -1;
    }

    neighbour->thread = std::thread ([neighbour] { swapAroundRequests (*neighbour); });
    std::unique_lock lock (neighbour->mutex);
    neighbour->swapped.wait (lock, [neighbour] { return neighbour->swaps.load() > 0; });
    running = neighbour;
    return 0;
}

extern "C" __attribute__ ((visibility ("default"))) long rfenzo_x_error_neighbour_stop()
{
    if (running == nullptr)
        return -1;

    running->stopping = true;
    running->thread.join();
    const auto swaps = running->swaps.load();
    XCloseDisplay (running->display);
    delete running;
    running = nullptr;
    return swaps;
}
