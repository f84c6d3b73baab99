/*
 * Connects a plug-in's VST3 view to this process's JUCE windowing on Linux. HostRunLoop serves the
 * file descriptors and timers the view registers, through JUCE's Linux event loop on the message
 * thread. EmbeddedEditorView acts as the view's plug frame: it attaches the view to the native
 * handle of an EditorWindow holding a plain component sized to the view. When the view queries the
 * frame for IRunLoop, the frame forwards the query to the HostRunLoop. Both objects answer addRef
 * and release with 1, so the host code owns them rather than any reference count.
 */
#include "tools/rfenzo-host/EmbeddedEditorView.h"
#include "tools/rfenzo-host/EditorWindow.h"

#include <algorithm>

namespace rfenzo::host
{
using namespace Steinberg;

namespace
{
// Compares two interface ids through the SDK's helper; both queryInterface methods use it.
bool isInterface (const TUID queried, const TUID candidate)
{
    return FUnknownPrivate::iidEqual (queried, candidate);
}
} // namespace

//==============================================================================
struct HostRunLoop::TimerCall final : private juce::Timer
{
    // One plug-in timer registration, driven by a JUCE timer on the message thread; destroying it
    // stops further onTimer calls.
    TimerCall (Linux::ITimerHandler* handlerIn, int intervalMilliseconds) : handler (handlerIn)
    {
        startTimer (intervalMilliseconds);
    }

    ~TimerCall() override { stopTimer(); }

    void timerCallback() override { handler->onTimer(); }

    Linux::ITimerHandler* handler = nullptr;
};

HostRunLoop::HostRunLoop() = default;

// Takes back every descriptor callback still registered, so the JUCE loop cannot call a handler
// after this object is gone; each TimerCall in timers stops itself in its destructor.
HostRunLoop::~HostRunLoop()
{
    for (const auto& [descriptor, handlers] : handlersByDescriptor)
        juce::LinuxEventLoop::unregisterFdCallback (descriptor);
}

tresult PLUGIN_API HostRunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor descriptor)
{
    if (handler == nullptr)
        return kInvalidArgument;

    // operator[] creates an empty list for a new descriptor, so the JUCE callback is registered
    // only with a descriptor's first handler; later handlers join the same list.
    auto& handlers = handlersByDescriptor[descriptor];

    if (handlers.empty())
        juce::LinuxEventLoop::registerFdCallback (descriptor, [this] (int readyDescriptor)
        {
            // A handler may register or take back handlers while it runs: call those still there.
            const auto found = handlersByDescriptor.find (readyDescriptor);

            if (found == handlersByDescriptor.end())
                return;

            // The copy keeps the loop valid while handlers change the map; each candidate is
            // looked up again before its call, because an earlier one may have unregistered it or
            // erased the whole entry.
            const auto snapshot = found->second;

            for (auto* candidate : snapshot)
            {
                const auto now = handlersByDescriptor.find (readyDescriptor);

                if (now != handlersByDescriptor.end()
                    && std::find (now->second.begin(), now->second.end(), candidate) != now->second.end())
                    candidate->onFDIsSet (readyDescriptor);
            }
        });

    // Nothing prevents duplicates: the same handler registered twice on a descriptor is called
    // twice per readiness.
    handlers.push_back (handler);
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
{
    if (handler == nullptr)
        return kInvalidArgument;

    // The handler is removed from every descriptor, all copies at once; a descriptor left empty
    // loses its JUCE callback and its map entry. Success is reported even when the handler was not
    // registered.
    for (auto entry = handlersByDescriptor.begin(); entry != handlersByDescriptor.end();)
    {
        auto& handlers = entry->second;
        handlers.erase (std::remove (handlers.begin(), handlers.end(), handler), handlers.end());

        if (handlers.empty())
        {
            juce::LinuxEventLoop::unregisterFdCallback (entry->first);
            entry = handlersByDescriptor.erase (entry);
        }
        else
        {
            ++entry;
        }
    }

    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;

    // A zero interval is refused above; intervals beyond 2^30 ms are clamped so they fit the int
    // JUCE takes. Each call adds its own TimerCall, so a handler registered twice fires twice.
    timers.push_back (std::make_unique<TimerCall> (handler, (int) juce::jmin<Linux::TimerInterval> (milliseconds, 1 << 30)));
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterTimer (Linux::ITimerHandler* handler)
{
    const auto before = timers.size();
    // Removes every timer of that handler; kInvalidArgument means none was found.
    timers.remove_if ([handler] (const auto& timer) { return timer->handler == handler; });
    return timers.size() < before ? kResultTrue : kInvalidArgument;
}

tresult PLUGIN_API HostRunLoop::queryInterface (const TUID iid, void** object)
{
    if (isInterface (iid, FUnknown::iid) || isInterface (iid, Linux::IRunLoop::iid))
    {
        *object = static_cast<Linux::IRunLoop*> (this);
        return kResultOk;
    }

    *object = nullptr;
    return kNoInterface;
}

// Duplicated handlers and timers are counted once per registration.
int HostRunLoop::countRegistrations() const
{
    size_t count = timers.size();

    for (const auto& [descriptor, handlers] : handlersByDescriptor)
        count += handlers.size();

    return (int) count;
}

//==============================================================================
std::unique_ptr<EmbeddedEditorView> EmbeddedEditorView::open (IPlugView* view, HostRunLoop& runLoop, juce::String& errorMessage)
{
    if (view == nullptr)
    {
        errorMessage = "The plug-in did not open its editor.";
        return nullptr;
    }

    // From here on, returning null destroys this object, whose destructor clears the frame and
    // releases the view, so a failed open still releases the view.
    std::unique_ptr<EmbeddedEditorView> editor (new EmbeddedEditorView (view, runLoop));

    if (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        errorMessage = "The plug-in's editor does not embed in an X11 window.";
        return nullptr;
    }

    ViewRect size {};

    // A view that reports no positive size starts at 1200 by 800.
    if (view->getSize (&size) == kResultOk && size.getWidth() > 0 && size.getHeight() > 0)
        editor->holder.setSize (size.getWidth(), size.getHeight());
    else
        editor->holder.setSize (1200, 800);

    // EditorWindow makes itself visible in its constructor, so the window already has a peer at
    // this point unless the display failed.
    editor->window = std::make_unique<EditorWindow> (editor->holder);
    auto* peer = editor->window->getPeer();

    if (peer == nullptr)
    {
        errorMessage = "The editor's window did not appear on the display.";
        return nullptr;
    }

    // The frame is set before attached, so the view already has it while attaching.
    view->setFrame (editor.get());

    // The window peer's native handle is the X11 window the view embeds into.
    if (view->attached (peer->getNativeHandle(), kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        errorMessage = "The plug-in's editor did not attach to the window.";
        return nullptr;
    }

    // Only an attached view receives removed() on destruction.
    editor->attached = true;
    return editor;
}

EmbeddedEditorView::EmbeddedEditorView (IPlugView* viewIn, HostRunLoop& runLoopIn)
    : view (viewIn), runLoop (runLoopIn)
{
}

// The view is removed while its parent window still exists; the frame is cleared and the view
// released before the window goes.
EmbeddedEditorView::~EmbeddedEditorView()
{
    if (attached)
        view->removed();

    view->setFrame (nullptr);
    view->release();
    window.reset();
}

tresult PLUGIN_API EmbeddedEditorView::resizeView (IPlugView* resized, ViewRect* newSize)
{
    // Requests naming any other view are refused.
    if (resized != view || newSize == nullptr)
        return kInvalidArgument;

    // The holder takes the requested size unchanged, and the window follows its content; onSize
    // then confirms that size to the view.
    holder.setSize (newSize->getWidth(), newSize->getHeight());
    view->onSize (newSize);
    return kResultTrue;
}

tresult PLUGIN_API EmbeddedEditorView::queryInterface (const TUID iid, void** object)
{
    if (isInterface (iid, FUnknown::iid) || isInterface (iid, IPlugFrame::iid))
    {
        *object = static_cast<IPlugFrame*> (this);
        return kResultOk;
    }

    // Queries for the run loop go to the HostRunLoop, which is how the view reaches it through its
    // frame.
    if (isInterface (iid, Linux::IRunLoop::iid))
        return runLoop.queryInterface (iid, object);

    *object = nullptr;
    return kNoInterface;
}
} // namespace rfenzo::host
