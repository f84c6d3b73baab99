/*
 * Implements the editor tests' harness: a fixture owns a repaint-recording surface and a
 * DesktopPointer bound to it, pointer events go to the window's peer as a user's would, and the
 * message queue is stepped by hand so callbacks, menus and repaints run. Menu helpers read the
 * open popup through its accessibility handlers and press entries as a screen reader would. A
 * component must be on the desktop before any event can reach its peer, and teardown dismisses
 * menus and deletes the surface before a final pump.
 */
#include "tests/editor/SurfaceTestSupport.h"

namespace juce
{
    // The message loop's single step. The plug-in is built without modal loops, so the tests drive
    // the queue with the step the framework's own loop is made of.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace rfenzo::ui
{

// The name is matched exactly against a fixed table; an unknown name throws invalid_argument. A
// new surface button needs a row here and in the header's list.
juce::TextButton& FenzoUiPrototypeProbe::button (Surface& s, const juce::String& name)
{
    const std::pair<const char*, juce::TextButton*> buttons[] = {
        { "SEARCH", &s.searchButton },       { "TYPE", &s.typeFilterButton },    { "SIZE", &s.sizeFilterButton },
        { "CHAR", &s.characterFilterButton }, { "FAVORITES", &s.favoritesButton }, { "LIST", &s.listButton },
        { "DOWNLOADS", &s.downloadsButton }, { "LIBRARY", &s.libraryButton },    { "SETTINGS", &s.settingsButton },
        { "A", &s.comparisonAButton },       { "B", &s.comparisonBButton },      { "UNDO", &s.undoButton },
        { "REDO", &s.redoButton },           { "BYPASS", &s.bypassButton },      { "MIX LOCK", &s.mixLockButton },
        { "PREVIOUS", &s.previousSpaceButton }, { "NEXT", &s.nextSpaceButton },
        { "CLEAR FILTERS", &s.clearFiltersButton },
    };

    for (const auto& [buttonName, button] : buttons)
        if (name == buttonName)
            return *button;

    throw std::invalid_argument ("no button " + name.toStdString());
}

} // namespace rfenzo::ui

namespace rfenzo::test
{

// Every lambda captures this, so the log must outlive any callback the surface can still invoke.
void CallbackLog::connect (FenzoUiPrototype& surface)
{
    surface.setSpaceSelectionCallback ([this] (FenzoSpaceId id) { selections.push_back (id); });
    surface.setSpaceDownloadCallback ([this] { ++downloadRequests; });
    surface.setLibraryContentActionCallback ([this] (const FenzoLibraryContentRequest& r) { libraryRequests.push_back (r); });
    surface.setComparisonSelectionCallback ([this] (int slot) { comparisonSlots.push_back (slot); });
    surface.setUndoCallback ([this] { ++undos; });
    surface.setRedoCallback ([this] { ++redos; });
    surface.setBypassCallback ([this] (bool on) { bypasses.push_back (on); });
    surface.setFavoriteStateCallback ([this] (FenzoSpaceId id, bool on) { favorites.emplace_back (id, on); });
    surface.setMixLockCallback ([this] (bool on) { mixLocks.push_back (on); });
    surface.setReduceMotionCallback ([this] (bool on) { reduceMotions.push_back (on); });
    surface.setPreserveTailsCallback ([this] (bool on) { preserveTails.push_back (on); });
    surface.setResetSpaceCallback ([this] { ++resets; });
    surface.setMacroEditCallbacks ([this] { ++editBegins; }, [this] { ++editEnds; });
}

//==============================================================================
SurfaceTest::SurfaceTest()
    : surfacePointer (std::make_unique<RepaintRecordingSurface>())
{
    // Every test starts from the same 1200 x 800 size before its body runs.
    surfacePointer->setSize (1200, 800);
}

SurfaceTest::~SurfaceTest()
{
    // Menus are dismissed before the surface goes, so no popup is left open over a deleted
    // surface.
    juce::PopupMenu::dismissAllActiveMenus();
    surfacePointer.reset();
    // The final pump runs messages posted during teardown while the juceInitialiser member is
    // still alive, since members are destroyed after this body.
    pump (20);
}

void SurfaceTest::showOnDesktop()
{
    surface().addToDesktop (0);
    surface().setVisible (true);
    // ASSERT returns from this function at once, so without a peer the pump below is skipped.
    ASSERT_NE (surface().getPeer(), nullptr) << "the surface needs a window on the display";
    pump (20);
}

// Only direct children are checked. A button covered by another component fails the hit test at
// its centre and yields nullptr.
juce::TextButton* visibleButtonReading (juce::Component& holder, const juce::String& text)
{
    for (auto* child : holder.getChildren())
    {
        auto* button = dynamic_cast<juce::TextButton*> (child);

        if (button == nullptr || ! button->isShowing() || button->getButtonText() != text)
            continue;

        const auto area = button->getScreenBounds();

        if (holder.getScreenBounds().contains (area)
            && holder.getTopLevelComponent()->getScreenBounds().contains (area)
            && juce::Desktop::getInstance().findComponentAt (area.getCentre()) == button)
            return button;
    }

    return nullptr;
}

std::unique_ptr<DesktopPointer> putOnDesktop (juce::Component& window)
{
    window.addToDesktop (0);
    window.setVisible (true);
    // EXPECT rather than ASSERT: a missing peer is reported but the pointer is still returned, and
    // its events then fail in send.
    EXPECT_NE (window.getPeer(), nullptr) << "clicks need a window on the display";
    pump (40);
    return std::make_unique<DesktopPointer> (window);
}

void SurfaceTest::click (juce::Component& target, juce::ModifierKeys buttons)
{
    pointer.click (target, buttons);
}

void SurfaceTest::drag (juce::Component& target, int dx, int dy)
{
    pointer.drag (target, dx, dy);
}

void SurfaceTest::hover (juce::Component& target)
{
    pointer.hover (target);
}

//==============================================================================
void DesktopPointer::send (juce::Point<float> position, juce::ModifierKeys mods)
{
    // The peer is fetched for each event, so a window taken off the desktop between events fails
    // here.
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr) << "clicks need the window on the desktop";

    // Keys held during a click reach the event through the framework's global modifier state.
    juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();

    // Far apart in time, so that no two clicks count as a double click.
    eventTime += 1000;
    // Each event is stamped eventTime later than the clock, e.g. the third event of a pointer
    // lands at now + 3000 ms. Positions are in the window's local coordinates.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis() + eventTime);
}

void DesktopPointer::click (juce::Component& target, juce::ModifierKeys buttons)
{
    ASSERT_FALSE (target.getBounds().isEmpty()) << "a click needs a component with a size";
    scrollIntoView (target);

    // The centre is mapped to window coordinates after scrolling, so the new view position is
    // taken into account.
    const auto centre = window.getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
    const auto keys = buttons.withoutMouseButtons();

    // Move, press, release: the first event places the pointer with keys only, the second presses
    // the buttons, the third releases them while the keys stay held.
    send (centre, keys);
    send (centre, buttons);
    send (centre, keys);
    // The global modifiers are cleared so held keys do not leak into later events.
    juce::ModifierKeys::currentModifiers = {};
}

void DesktopPointer::scrollIntoView (juce::Component& target)
{
    // A card below the fold is scrolled into view first, as a user would.
    if (auto* viewport = target.findParentComponentOfClass<juce::Viewport>())
    {
        // The target's area is mapped into the viewed component, the same space as getViewArea.
        const auto area = viewport->getViewedComponent()->getLocalArea (&target, target.getLocalBounds());

        if (! viewport->getViewArea().contains (area))
            viewport->setViewPosition (0, area.getY());
    }
}

void DesktopPointer::clickAround (juce::Component& target, const std::function<void()>& whilePressed,
                                  std::optional<juce::Point<int>> localPoint)
{
    ASSERT_FALSE (target.getBounds().isEmpty()) << "a click needs a component with a size";
    scrollIntoView (target);
    const auto at = window.getLocalPoint (&target, localPoint.value_or (target.getLocalBounds().getCentre())).toFloat();

    // Unlike click, no modifier keys are set, and the release waits for whilePressed, so whatever
    // it runs happens with the left button down.
    send (at, {});
    send (at, juce::ModifierKeys::leftButtonModifier);

    if (whilePressed)
        whilePressed();

    send (at, {});
}

void DesktopPointer::hover (juce::Component& target)
{
    scrollIntoView (target);
    send (window.getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat(), {});
}

// Unlike click, drag neither scrolls the target into view nor checks its size.
void DesktopPointer::drag (juce::Component& target, int dx, int dy)
{
    const auto start = window.getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);

    send (start, {});
    send (start, left);

    // The move is split into four equal steps with the button held; dx 40 sends +10, +20, +30,
    // +40, then releases at +40.
    for (int step = 1; step <= 4; ++step)
        send (start + juce::Point<float> ((float) dx * (float) step / 4.0f, (float) dy * (float) step / 4.0f), left);

    send (start + juce::Point<float> ((float) dx, (float) dy), {});
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is checked before each 5 ms pump, so one that already holds returns true
    // without pumping.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        pump (5);
    }

    return true;
}

void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    // The do-while dispatches at least once, so pump (0) still handles one message; when nothing
    // is queued it sleeps 1 ms rather than spinning.
    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    while (juce::Time::getMillisecondCounter() < end);
}

FenzoSpacePresentation SurfaceTest::pack (FenzoSpaceId id, const juce::String& shortTitle, FenzoLibraryStatus status)
{
    FenzoSpacePresentation p;
    p.id = id;
    p.title = "THE " + shortTitle;
    p.shortTitle = shortTitle;
    p.descriptors = "PACKED / TEST";
    p.form = "SPACE";
    p.captured = true;
    p.artworkDescription = "A drawing of " + shortTitle.toLowerCase() + ".";
    p.libraryStatus = status;
    // Only installed packs are selectable; pack (id, "Grand Hall") gets the title "THE Grand
    // Hall", spaceId "com.example.grandhall" and a 64-character digest.
    p.selectable = status == FenzoLibraryStatus::installed;
    p.spaceId = "com.example." + shortTitle.toLowerCase().removeCharacters (" ");
    p.packVersion = 1;
    p.manifestSha256 = juce::String::repeatedString ("ab", 32);
    return p;
}

std::vector<FenzoSpaceId> SurfaceTest::visibleIds()
{
    std::vector<FenzoSpaceId> ids;

    // Presentations are indexed by card index, so there must be at least as many presentations as
    // cards, in the same order.
    for (size_t i = 0; i < Probe::cardCount (surface()); ++i)
        if (cardVisible (i))
            ids.push_back (Probe::presentations (surface())[i].id);

    return ids;
}

//==============================================================================
juce::Component* openMenuWindow()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    // Only modal component 0 is looked at.
    return modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
}

std::vector<MenuEntry> openMenuEntries()
{
    std::vector<MenuEntry> entries;
    auto* window = openMenuWindow();

    if (window == nullptr)
        return entries;

    // The handler pointer is kept, so an entry is only usable while the menu stays open.
    for (auto* child : window->getChildren())
    {
        // Separators have no title; disabled items and section headers cannot be pressed.
        if (auto* handler = child->getAccessibilityHandler())
            entries.push_back ({ handler->getTitle(), handler->getCurrentState().isChecked(),
                             handler->getActions().contains (juce::AccessibilityActionType::press), handler });
    }

    return entries;
}

juce::StringArray pressableTitles()
{
    juce::StringArray titles;

    for (const auto& entry : openMenuEntries())
        if (entry.pressable)
            titles.add (entry.title);

    return titles;
}

bool chooseMenuEntry (const juce::String& title)
{
    // The first pressable entry with exactly this title is pressed; a disabled entry of that title
    // gives false, and invoke reports whether the press action ran.
    for (const auto& entry : openMenuEntries())
        if (entry.pressable && entry.title == title)
            return entry.handler->getActions().invoke (juce::AccessibilityActionType::press);

    return false;
}

bool waitForMenuToClose()
{
    // Waits up to pumpUntil's default, the hang limit.
    return pumpUntil ([] { return openMenuWindow() == nullptr; });
}

} // namespace rfenzo::test
