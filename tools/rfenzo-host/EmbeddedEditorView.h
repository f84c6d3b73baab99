#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <pluginterfaces/gui/iplugview.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

namespace rfenzo::host
{
class EditorWindow;

/** The host's event loop as a plug-in's view sees it on Linux (IRunLoop): the descriptors and
    timers it registers are served by this process's framework event loop on the message thread.

    Whatever is still registered when it is destroyed is dropped, so that nothing calls into a
    plug-in afterwards; countRegistrations tells whether the plug-in left anything behind.
*/
class HostRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    HostRunLoop();
    ~HostRunLoop();

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler*) override;
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval) override;
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler*) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void**) override;
    Steinberg::uint32 PLUGIN_API addRef() override   { return 1; }
    Steinberg::uint32 PLUGIN_API release() override  { return 1; }

    /** Event handlers and timers the plug-in has registered and not taken back. */
    int countRegistrations() const;

private:
    struct TimerCall;

    std::map<int, std::vector<Steinberg::Linux::IEventHandler*>> handlersByDescriptor;
    std::list<std::unique_ptr<TimerCall>> timers;

    JUCE_DECLARE_NON_COPYABLE (HostRunLoop)
};

//==============================================================================
/** A plug-in's editor view (IPlugView) embedded in a desktop window of this process, with a plug
    frame that offers the HostRunLoop and follows the view's size requests. Needs a display.

    Threading: message thread only. Destroying it removes and releases the view; the run loop
    outlives it as the host's does.
*/
class EmbeddedEditorView final : private Steinberg::IPlugFrame
{
public:
    /** Attaches view (which this object releases) in a new window; on failure returns null and sets
        errorMessage. */
    static std::unique_ptr<EmbeddedEditorView> open (Steinberg::IPlugView* view, HostRunLoop& runLoop,
                                                     juce::String& errorMessage);

    ~EmbeddedEditorView();

private:
    EmbeddedEditorView (Steinberg::IPlugView* view, HostRunLoop& runLoop);

    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView*, Steinberg::ViewRect*) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void**) override;
    Steinberg::uint32 PLUGIN_API addRef() override   { return 1; }
    Steinberg::uint32 PLUGIN_API release() override  { return 1; }

    Steinberg::IPlugView* view = nullptr;
    HostRunLoop& runLoop;
    juce::Component holder;
    std::unique_ptr<EditorWindow> window;
    bool attached = false;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedEditorView)
};
} // namespace rfenzo::host
