#pragma once

#include "editor/FenzoUiPrototype.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace rfenzo::ui
{

/** Reads the surface's private state and reaches its controls, for the tests. */
struct FenzoUiPrototypeProbe
{
    using Surface = FenzoUiPrototype;

    static FenzoUiModel& model (Surface& s)                                   { return s.model; }
    static const std::vector<FenzoSpacePresentation>& presentations (const Surface& s) { return s.presentations; }
    static const std::vector<bool>& favoriteFlags (const Surface& s)          { return s.favoriteFlags; }
    static Surface::SpaceCardButton& card (Surface& s, size_t i)              { return *s.cards.at (i); }
    static size_t cardCount (const Surface& s)                                { return s.cards.size(); }
    static juce::TextButton& favoriteButton (Surface& s, size_t i)            { return *s.favoriteButtons.at (i); }
    static juce::Slider& slider (Surface& s, int i)                           { return s.macroSliders.at ((size_t) i); }
    static juce::Label& label (Surface& s, int i)                             { return s.macroLabels.at ((size_t) i); }
    static juce::TextEditor& searchEditor (Surface& s)                        { return s.searchEditor; }
    static juce::Label& emptyLabel (Surface& s)                               { return s.emptyLabel; }
    static juce::Viewport& viewport (Surface& s)                              { return s.cardViewport; }
    static juce::TooltipWindow* tooltipWindow (Surface& s)                    { return s.tooltipWindow.get(); }

    /** A button by its first text: "SEARCH", "TYPE", "SIZE", "CHAR", "FAVORITES", "LIST", "DOWNLOADS",
        "LIBRARY", "SETTINGS", "A", "B", "UNDO", "REDO", "BYPASS", "MIX LOCK", "PREVIOUS", "NEXT",
        "CLEAR FILTERS". */
    static juce::TextButton& button (Surface& s, const juce::String& name);

    static juce::String filter (const Surface& s, int kind)
    {
        return kind == 0 ? s.formFilter : (kind == 1 ? s.sizeFilter : s.characterFilter);
    }

    static bool favoritesOnly (const Surface& s)                    { return s.favoritesOnly; }
    static bool downloadsOnly (const Surface& s)                    { return s.downloadsOnly; }
    static bool downloadBrowserEnabled (const Surface& s)           { return s.downloadBrowserEnabled; }
    static const std::optional<FenzoLibraryContentRequest>& previewRequest (const Surface& s) { return s.previewRequest; }
    static bool reduceMotion (const Surface& s)                     { return s.reduceMotion; }
    static bool preserveTails (const Surface& s)                    { return s.preserveTails; }
    static bool downloadRequired (const Surface& s)                 { return s.downloadRequired; }
    static std::optional<FenzoSpaceId> missingSpace (const Surface& s) { return s.missingSpace; }
    static FenzoSpaceId externalPendingSpace (const Surface& s)     { return s.externalPendingSpace; }
    static float outputDbLeft (const Surface& s)                    { return s.getMeterReading().leftDb; }
    static float outputDbRight (const Surface& s)                   { return s.getMeterReading().rightDb; }
    static bool levelsValid (const Surface& s)                      { return s.levelsValid; }
    static juce::Rectangle<int> headerArea (const Surface& s)       { return s.headerArea; }
    static juce::Rectangle<int> heroArea (const Surface& s)         { return s.heroArea; }
    static juce::Rectangle<int> wetMeterArea (const Surface& s)     { return s.wetMeterArea; }
    static bool timerRunning (const Surface& s)                     { return s.isTimerRunning(); }
    static void timerTick (Surface& s)                              { s.timerCallback(); }
};

} // namespace rfenzo::ui

namespace rfenzo::test
{

using ui::FenzoSpaceId;
using ui::FenzoSpacePresentation;
using ui::FenzoLibraryContentRequest;
using ui::FenzoLibraryContentAction;
using ui::FenzoLibraryStatus;
using ui::FenzoUiPrototype;
using Probe = ui::FenzoUiPrototypeProbe;

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = hangLimitMilliseconds);

/** Runs the message loop for a while. */
void pump (int milliseconds = 50);

/** A surface that records every repaint it asks for itself (an empty area = the whole surface). */
class RepaintRecordingSurface  : public FenzoUiPrototype
{
public:
    std::vector<std::optional<juce::Rectangle<int>>> repaints;

    void requestRepaint() override                               { repaints.emplace_back(); FenzoUiPrototype::requestRepaint(); }
    void requestRepaintArea (juce::Rectangle<int> area) override { repaints.emplace_back (area); FenzoUiPrototype::requestRepaintArea (area); }
};

/** Everything the surface reported through its fourteen callbacks. */
struct CallbackLog
{
    std::vector<FenzoSpaceId> selections;
    int downloadRequests = 0;
    std::vector<FenzoLibraryContentRequest> libraryRequests;
    std::vector<int> comparisonSlots;
    int undos = 0, redos = 0;
    std::vector<bool> bypasses, mixLocks, reduceMotions, preserveTails;
    std::vector<std::pair<FenzoSpaceId, bool>> favorites;
    int resets = 0, editBegins = 0, editEnds = 0;

    /** Connects every callback of the surface to this log. */
    void connect (FenzoUiPrototype& surface);
};

/** The mouse pointer over a window on the display: clicks and drags reach a component of the
    window through the window's peer, as a user's would. */
class DesktopPointer
{
public:
    explicit DesktopPointer (juce::Component& windowIn) : window (windowIn) {}

    /** A left click (or another kind of click) at the centre of a component of the window. */
    void click (juce::Component& target, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);

    /** Drags from a component's centre by (dx, dy) and releases. */
    void drag (juce::Component& target, int dx, int dy);

    /** Moves onto a component's centre with no button held. */
    void hover (juce::Component& target);

    /** A left click at a point of a component (its centre when none is given), with something
        happening between the press and the release, as when a poll comes in mid-click. */
    void clickAround (juce::Component& target, const std::function<void()>& whilePressed,
                      std::optional<juce::Point<int>> localPoint = std::nullopt);

private:
    void scrollIntoView (juce::Component& target);
    void send (juce::Point<float> position, juce::ModifierKeys mods);

    juce::Component& window;
    juce::int64 eventTime = 0;
};

/** The button on this component that reads this text as a person sees it: showing, inside the
    component and its window on screen, and the component the pointer reaches at its centre; or
    nullptr. */
juce::TextButton* visibleButtonReading (juce::Component& holder, const juce::String& text);

/** Puts a window on the virtual display and returns the pointer over it, through which real
    clicks reach the window's components. */
std::unique_ptr<DesktopPointer> putOnDesktop (juce::Component& window);

/** A JUCE GUI environment with a surface of 1200 x 800. The surface can be put on the desktop of
    the virtual display, where real mouse events reach its controls and popup menus open. */
class SurfaceTest  : public ::testing::Test
{
protected:
    SurfaceTest();
    ~SurfaceTest() override;

    RepaintRecordingSurface& surface()   { return *surfacePointer; }

    /** Deletes the surface (to test what happens afterwards). */
    void deleteSurface()                 { surfacePointer.reset(); }

    /** Puts the surface into a window on the display. */
    void showOnDesktop();

    /** A left click (or another kind of click) at the centre of a component of the surface,
        sent through the window as the pointer would. */
    void click (juce::Component& target, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);

    /** Drags from a component's centre by (dx, dy) and releases. */
    void drag (juce::Component& target, int dx, int dy);

    /** Moves the pointer onto a component's centre, sent through the window as the pointer
        would; the display's own pointer stays where it is. */
    void hover (juce::Component& target);

    /** A pack's card as the editor makes it: selectable only when installed, version 1, a digest. */
    static FenzoSpacePresentation pack (FenzoSpaceId id, const juce::String& shortTitle,
                                        FenzoLibraryStatus status = FenzoLibraryStatus::installed);

    /** Whether card i is visible. */
    bool cardVisible (size_t i)          { return Probe::card (surface(), i).isVisible(); }

    /** The ids of the visible cards, in list order. */
    std::vector<FenzoSpaceId> visibleIds();

    juce::TextButton& button (const juce::String& name)   { return Probe::button (surface(), name); }

private:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<RepaintRecordingSurface> surfacePointer;
    DesktopPointer pointer { *surfacePointer };
};

/** One entry of an open popup menu, as a screen reader sees it. */
struct MenuEntry
{
    juce::String title;
    bool ticked = false;
    bool pressable = false;   /**< enabled and triggerable */
    juce::AccessibilityHandler* handler = nullptr;
};

/** The popup menu window currently open (the top modal component), or nullptr. */
juce::Component* openMenuWindow();

/** The entries of the open menu, section headers and separators included (a separator has no title). */
std::vector<MenuEntry> openMenuEntries();

/** The titles of the open menu's entries that can be chosen. */
juce::StringArray pressableTitles();

/** Chooses the entry with this title in the open menu, as a screen reader would; false if none. */
bool chooseMenuEntry (const juce::String& title);

/** Waits until the open menu window has gone away. */
bool waitForMenuToClose();

} // namespace rfenzo::test
