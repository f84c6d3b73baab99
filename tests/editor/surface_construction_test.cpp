/*
 * Checks how the browser surface is built and how its header buttons, search field, macro knobs
 * and pointer tracking respond, using the SurfaceTest fixture and its Probe accessors. The
 * construction tests read a fresh surface directly: child text, accessibility data, slider
 * settings and the size-to-scale rule. The control tests show the surface on the desktop, click,
 * drag or hover through the fixture helpers, and read the outcome from a CallbackLog connected to
 * the surface. Order matters: connect the log before the input it should record, show the surface
 * before sending input, and pump the message queue wherever the search editor reports changes
 * asynchronously.
 */
#include "processor/FenzoPrivateBase.h"
#include "tests/editor/SurfaceTestSupport.h"

using namespace rfenzo::test;

namespace
{
// Key of a component property read as a boolean; a button whose properties lack it reads false,
// which is what the rows with customChrome false expect.
const juce::Identifier customChrome { "fenzoCustomChrome" };

// One expected button: name is what the fixture's button() looks up, text is both the label and
// the accessibility title, and description doubles as the tooltip only when hasTooltip is set.
struct ControlText
{
    const char* name;
    const char* text;
    const char* description;
    bool hasTooltip;
    bool customChrome;
};

// PREVIOUS and NEXT are looked up by name but labelled differently; DOWNLOADS and LIBRARY are the
// only rows without the custom chrome property, and LIBRARY is the only one without a tooltip.
const ControlText controlTexts[] = {
    { "SEARCH", "SEARCH", "Search the locally available acoustic spaces.", true, true },
    { "TYPE", "TYPE: ALL", "Type filter for the locally available spaces.", true, true },
    { "SIZE", "SIZE: ALL", "Size filter for the locally available spaces.", true, true },
    { "CHAR", "CHAR: ALL", "Character filter for the locally available spaces.", true, true },
    { "FAVORITES", "FAVORITES", "Show spaces you have saved as favorites.", true, true },
    { "LIST", "LIST", "Show the full Library list; saved favorite marks stay unchanged.", true, true },
    { "DOWNLOADS", "DOWNLOADS", "Preview optional spaces, then use each card's Download button to install.", true, false },
    { "LIBRARY", "LIBRARY", "LIBRARY is a visual prototype control.", false, false },
    { "SETTINGS", "SETTINGS", "Display preferences and space controls.", true, true },
    { "A", "A", "Recall comparison state A.", true, true },
    { "B", "B", "Recall comparison state B.", true, true },
    { "UNDO", "UNDO", "Undo the last direct plug-in UI edit.", true, true },
    { "REDO", "REDO", "Redo the last undone plug-in UI edit.", true, true },
    { "BYPASS", "BYPASS", "Processed audio is active. Click to bypass the plug-in.", true, true },
    { "MIX LOCK", "MIX LOCK", "Keep the current wet/dry mix when selecting or restoring spaces. A/B recalls its saved mix.", true, true },
    { "PREVIOUS", "Previous space", "Select the previous available space in the filtered library.", true, true },
    { "NEXT", "Next space", "Select the next available space in the filtered library.", true, true },
};

using SurfaceConstruction = SurfaceTest;
using SurfaceControls = SurfaceTest;
} // namespace

//==============================================================================
TEST_F (SurfaceConstruction, AFreshSurfaceShowsSixCardsWithComparisonAOnAndNothingToUndo)
{
    auto& s = surface();

    EXPECT_EQ (Probe::cardCount (s), 6u);
    // Ids 0 to 5 in order: with no search, filter or favourites active, every card is listed.
    EXPECT_EQ (visibleIds(), (std::vector<FenzoSpaceId> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (Probe::favoriteFlags (s), std::vector<bool> (6, false));

    // Expected visibility, enabled and toggle state per button: A starts toggled as the chosen
    // comparison slot, UNDO and REDO start disabled because nothing has been edited, and LIBRARY
    // is hidden yet already toggled on.
    const struct { const char* name; bool visible, enabled, toggled; } states[] = {
        { "A", true, true, true },          { "B", true, true, false },
        { "UNDO", true, false, false },     { "REDO", true, false, false },
        { "DOWNLOADS", false, true, false }, { "LIBRARY", false, true, true },   // the layout hides LIBRARY
        { "CLEAR FILTERS", false, true, false }, { "SEARCH", true, true, false },
        { "BYPASS", true, true, false },    { "MIX LOCK", true, true, false },
        { "PREVIOUS", true, true, false },  { "NEXT", true, true, false },
    };

    for (const auto& state : states)
    {
        const auto& b = button (state.name);
        EXPECT_EQ (b.isVisible(), state.visible) << state.name;
        EXPECT_EQ (b.isEnabled(), state.enabled) << state.name;
        EXPECT_EQ (b.getToggleState(), state.toggled) << state.name;
    }

    // The search field stays hidden and empty until SEARCH is clicked, and the no-match label
    // stays hidden while cards are listed.
    EXPECT_FALSE (Probe::searchEditor (s).isVisible());
    EXPECT_TRUE (Probe::searchEditor (s).isEmpty());
    EXPECT_FALSE (Probe::emptyLabel (s).isVisible());
    EXPECT_TRUE (s.isOpaque());
    // The surface declines keyboard focus, in line with its description's promise that no
    // shortcuts are taken from the host.
    EXPECT_FALSE (s.getWantsKeyboardFocus());
    EXPECT_EQ (s.getTitle(), "R-Fenzo acoustic response browser");
    EXPECT_TRUE (s.getDescription().startsWith ("Explore acoustic spaces by form, scale, and character."));
    EXPECT_TRUE (s.getDescription().endsWith ("the plug-in reserves no keyboard shortcuts from the host."));
    EXPECT_TRUE (Probe::timerRunning (s)) << "stand-alone until the editor takes over";
    // Stand-alone mode: later tests show that here a selection drives the surface's own model
    // rather than a callback.
    EXPECT_FALSE (s.isExternalControlMode());
}

TEST_F (SurfaceConstruction, EveryButtonHasItsTextTitleDescriptionAndTooltip)
{
    for (const auto& control : controlTexts)
    {
        // Tags every failure inside this iteration with the control's name, so one table row can
        // be told from another.
        SCOPED_TRACE (control.name);
        auto& b = button (control.name);

        EXPECT_EQ (b.getButtonText(), control.text);
        EXPECT_EQ (b.getTitle(), control.text);
        EXPECT_EQ (b.getDescription(), control.description);
        // A button without a tooltip must report an empty string, not its description.
        EXPECT_EQ (b.getTooltip(), control.hasTooltip ? juce::String (control.description) : juce::String());
        EXPECT_EQ ((bool) b.getProperties()[customChrome], control.customChrome);
        EXPECT_FALSE (b.getWantsKeyboardFocus());
        // Compares against the default look-and-feel's popup background; equal colours would mean
        // the button fell back to the default look.
        EXPECT_NE (b.getLookAndFeel().findColour (juce::PopupMenu::backgroundColourId).getARGB(),
                   juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::PopupMenu::backgroundColourId).getARGB())
            << "drawn by the surface's look";
    }

    // Checked apart from the table because its title differs from its button text and it has no
    // tooltip.
    auto& clear = button ("CLEAR FILTERS");
    EXPECT_EQ (clear.getButtonText(), "CLEAR FILTERS");
    EXPECT_EQ (clear.getTitle(), "Clear search and filters");
    EXPECT_EQ (clear.getDescription(), "Restores all locally available spaces.");
    EXPECT_TRUE (clear.getTooltip().isEmpty());

    auto& editor = Probe::searchEditor (surface());
    EXPECT_EQ (editor.getTitle(), "Search local spaces");
    EXPECT_EQ (editor.getDescription(), "Filters Library cards by title and descriptors.");
    EXPECT_EQ (editor.getTextToShowWhenEmpty(), "SEARCH LOCAL SPACES");
    // Single-line, and Return does not insert a newline, so the query never holds a line break.
    EXPECT_FALSE (editor.isMultiLine());
    EXPECT_FALSE (editor.getReturnKeyStartsNewLine());

    auto& empty = Probe::emptyLabel (surface());
    EXPECT_EQ (empty.getText(), "NO SPACES MATCH\nCLEAR SEARCH OR FILTERS");
    EXPECT_EQ (empty.getTitle(), "No spaces match");
    EXPECT_EQ (empty.getDescription(), "No Library space matches the current search and filters.");
}

TEST_F (SurfaceConstruction, ScreenReadersAnnounceTheTitlesAndDescriptions)
{
    // Accessibility handlers are read only after showing on the desktop; each ASSERT stops the
    // test on a null handler before it is dereferenced.
    showOnDesktop();

    auto* bypass = button ("BYPASS").getAccessibilityHandler();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getTitle(), "BYPASS");
    EXPECT_EQ (bypass->getDescription(), "Processed audio is active. Click to bypass the plug-in.");
    // Help repeats the description, so a screen reader hears the same text a tooltip shows.
    EXPECT_EQ (bypass->getHelp(), "Processed audio is active. Click to bypass the plug-in.");

    auto* card = Probe::card (surface(), 3).getAccessibilityHandler();
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->getTitle(), "THE ECHO CHAMBER");
    EXPECT_TRUE (card->getDescription().startsWith ("Select THE ECHO CHAMBER. A hand-drawn purpose-built studio echo chamber"));

    auto* width = Probe::slider (surface(), 6).getAccessibilityHandler();
    ASSERT_NE (width, nullptr);
    EXPECT_EQ (width->getTitle(), "WIDTH");
    // The value is spoken as three digits: the default width of 0.75 reads as 075.
    EXPECT_EQ (width->getDescription(), "WIDTH macro. Current value 075.");

    EXPECT_EQ (Probe::label (surface(), 6).getAccessibilityHandler(), nullptr) << "captions are not announced twice";
    EXPECT_EQ (surface().getAccessibilityHandler()->getTitle(), "R-Fenzo acoustic response browser");
}

TEST_F (SurfaceConstruction, TheTenMacroControlsAreRotaryKnobsWithCaptionsAndDescriptions)
{
    auto& s = surface();
    const char* captions[] = { "TIME SCALE", "PRE-DELAY", "DECAY", "DENSITY", "HF DECAY",
                               "MOTION", "WIDTH", "MIX", "LOW CUT", "HIGH CUT" };
    // Default positions by knob index, in the caption order above; width starts at 0.75 and mix
    // and high cut at the top of their range.
    const float values[] = { 0.5f, 0.0f, 0.5f, 0.6f, 0.5f, 0.0f, 0.75f, 1.0f, 0.0f, 1.0f };

    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (captions[i]);
        auto& slider = Probe::slider (s, i);
        auto& label = Probe::label (s, i);

        // The integration accessor returns the very slider the probe reaches, so code binding to
        // it drives the visible knob.
        EXPECT_EQ (s.getMacroSliderForIntegration (i), &slider);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_FALSE (slider.isScrollWheelEnabled());
        EXPECT_EQ (slider.getMinimum(), 0.0);
        EXPECT_EQ (slider.getMaximum(), 1.0);
        // An interval of 0.001 over 0 to 1 gives 1001 distinct positions.
        EXPECT_DOUBLE_EQ (slider.getInterval(), 0.001);
        EXPECT_NEAR (slider.getValue(), values[i], 1.0e-6);
        // The arc runs from 1.25 pi to 2.75 pi, a sweep of 1.5 pi (270 degrees), and stopAtEnd
        // keeps a drag from wrapping past either end.
        EXPECT_NEAR (slider.getRotaryParameters().startAngleRadians, 1.25f * juce::MathConstants<float>::pi, 1.0e-5);
        EXPECT_NEAR (slider.getRotaryParameters().endAngleRadians, 2.75f * juce::MathConstants<float>::pi, 1.0e-5);
        EXPECT_TRUE (slider.getRotaryParameters().stopAtEnd);
        EXPECT_FALSE (slider.getWantsKeyboardFocus());
        EXPECT_EQ (label.getText(), captions[i]);
        EXPECT_FALSE (label.isAccessible());
        // Both flags start true so the check passes only if the call writes false; clicks on a
        // caption then reach whatever lies beneath it.
        bool clicks = true, childClicks = true;
        label.getInterceptsMouseClicks (clicks, childClicks);
        EXPECT_FALSE (clicks);
        // Pre-delay is the one knob whose title is not its upper-case caption.
        EXPECT_EQ (slider.getTitle(), i == 1 ? juce::String ("Pre-delay") : juce::String (captions[i]));
    }

    // Indices outside 0 to 9 give null rather than an out-of-range slider.
    EXPECT_EQ (s.getMacroSliderForIntegration (10), nullptr);
    EXPECT_EQ (s.getMacroSliderForIntegration (-1), nullptr);

    // Knobs 0, 1, 3 and 4 carry fixed explanatory text as both description and tooltip; the others
    // describe their current value and have no tooltip.
    const std::pair<int, const char*> tooltips[] = {
        { 0, "Reshape the response in time, changing reflection spacing and resonant colour." },
        { 1, "Additional delay before the space response; preserves its authored initial reflections." },
        { 3, "Density: change the build-up and relative strength of reflections." },
        { 4, "HF Decay: adjust how quickly high frequencies fade relative to the body of the tail." },
    };

    for (const auto& [index, text] : tooltips)
    {
        EXPECT_EQ (Probe::slider (s, index).getDescription(), text);
        EXPECT_EQ (Probe::slider (s, index).getTooltip(), text);
    }

    // The value part is the slider value times 100 as three digits: 0.5 gives 050 and 1.0 gives
    // 100.
    EXPECT_EQ (Probe::slider (s, 2).getDescription(), "DECAY macro. Current value 050.");
    EXPECT_EQ (Probe::slider (s, 7).getDescription(), "MIX macro. Current value 100.");

    for (int index : { 2, 5, 6, 7, 8, 9 })
        EXPECT_TRUE (Probe::slider (s, index).getTooltip().isEmpty()) << "slider " << index;

    // Double-click returns (Alt): pre-delay to 0, decay to 0.5 (1.0 for an impulse response).
    EXPECT_TRUE (Probe::slider (s, 1).isDoubleClickReturnEnabled());
    EXPECT_EQ (Probe::slider (s, 1).getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ (Probe::slider (s, 2).getDoubleClickReturnValue(), 0.5);
    // Time scale has no double-click return at all.
    EXPECT_FALSE (Probe::slider (s, 0).isDoubleClickReturnEnabled());

    s.setCapturedResponseMode (true, true);
    EXPECT_EQ (Probe::slider (s, 2).getDoubleClickReturnValue(), 1.0);
}

TEST_F (SurfaceConstruction, UiScaleFollowsTheSmallerSideWithinItsLimits)
{
    // Scale is the smaller of width / 1200 and height / 800, held within 0.8 to 1.7: 1500 x 1000
    // gives min(1.25, 1.25) = 1.25, 2400 x 800 gives min(2.0, 1.0) = 1.0, 600 x 400 gives 0.5
    // raised to 0.8, and 4000 x 4000 gives 3.33 lowered to 1.7.
    const struct { int w, h; float s; } cases[] = {
        { 1200, 800, 1.0f }, { 960, 640, 0.8f }, { 2040, 1360, 1.7f }, { 2400, 800, 1.0f },
        { 600, 400, 0.8f },  { 4000, 4000, 1.7f }, { 1500, 800, 1.0f }, { 1500, 1000, 1.25f },
    };

    for (const auto& c : cases)
    {
        surface().setSize (c.w, c.h);
        EXPECT_FLOAT_EQ (surface().uiScale(), c.s) << c.w << " x " << c.h;
    }
}

//==============================================================================
TEST_F (SurfaceControls, ClickedHeaderButtonsReachTheirCallbacks)
{
    CallbackLog log;
    log.connect (surface());
    // Slot A, UNDO and REDO enabled, bypass off; without this state UNDO and REDO would be
    // disabled and their clicks ignored.
    surface().applyUtilityState (0, true, true, false);
    showOnDesktop();

    click (button ("B"));
    click (button ("A"));
    click (button ("UNDO"));
    click (button ("REDO"));
    click (button ("REDO"));
    click (button ("BYPASS"));
    click (button ("MIX LOCK"));

    // B then A arrive as slots 1 then 0.
    EXPECT_EQ (log.comparisonSlots, (std::vector<int> { 1, 0 }));
    EXPECT_EQ (log.undos, 1);
    // Two REDO callbacks: the button stays enabled between clicks because only a new utility state
    // changes it.
    EXPECT_EQ (log.redos, 2);
    EXPECT_EQ (log.bypasses, std::vector<bool> { true });
    EXPECT_EQ (log.mixLocks, std::vector<bool> { true });

    // The buttons show the processor's state, not the click: it comes back through the poll.
    EXPECT_TRUE (button ("A").getToggleState());
    EXPECT_FALSE (button ("B").getToggleState());
    EXPECT_FALSE (button ("BYPASS").getToggleState());
    EXPECT_FALSE (button ("MIX LOCK").getToggleState());

    // Bypass now shown on, so the next click must ask for false.
    surface().applyUtilityState (0, true, true, true);
    click (button ("BYPASS"));
    EXPECT_EQ (log.bypasses, (std::vector<bool> { true, false })) << "asks for the opposite of what it shows";
}

TEST_F (SurfaceControls, BypassWithoutACallbackChangesNothingAndMixLockTogglesLocally)
{
    showOnDesktop();
    auto& bypass = button ("BYPASS");
    auto& mixLock = button ("MIX LOCK");

    // No callback is connected in this test, so the click leaves both the toggle and the
    // description untouched.
    click (bypass);
    EXPECT_FALSE (bypass.getToggleState());
    EXPECT_EQ (bypass.getDescription(), "Processed audio is active. Click to bypass the plug-in.");

    // Unlike the connected case above, mix lock flips its own toggle when nothing is listening.
    click (mixLock);
    EXPECT_TRUE (mixLock.getToggleState());
    click (mixLock);
    EXPECT_FALSE (mixLock.getToggleState());

    // Disabled UNDO and REDO cannot be clicked.
    CallbackLog log;
    log.connect (surface());
    // The default utility state disables both, so neither click reaches a callback.
    click (button ("UNDO"));
    click (button ("REDO"));
    EXPECT_EQ (log.undos + log.redos, 0);
}

TEST_F (SurfaceControls, FavoritesTogglesTheFavouritesFilterAndItsText)
{
    showOnDesktop();
    auto& favorites = button ("FAVORITES");

    click (favorites);
    EXPECT_TRUE (favorites.getToggleState());
    // The label doubles as the filter's state readout.
    EXPECT_EQ (favorites.getButtonText(), "FAV: ON");
    EXPECT_TRUE (Probe::favoritesOnly (surface()));
    // The favourites filter hides every card while none is marked, and the no-match label appears.
    EXPECT_TRUE (visibleIds().empty()) << "no favourites yet";
    EXPECT_TRUE (Probe::emptyLabel (surface()).isVisible());

    click (favorites);
    EXPECT_EQ (favorites.getButtonText(), "FAVORITES");
    EXPECT_EQ (visibleIds().size(), 6u);
}

TEST_F (SurfaceControls, SearchOpensTheFieldAndEscapeKeepsTheTextFiltering)
{
    showOnDesktop();
    auto& editor = Probe::searchEditor (surface());

    // Clicking SEARCH swaps the button for the field in the same bounds.
    click (button ("SEARCH"));
    EXPECT_TRUE (editor.isVisible());
    EXPECT_FALSE (button ("SEARCH").isVisible());
    EXPECT_EQ (editor.getBounds(), button ("SEARCH").getBounds()) << "the field takes the button's place";

    // The editor reports typing and Escape through the message queue.
    editor.insertTextAtCaret ("stone");
    // Waits on the message queue for the refiltered list; "stone" leaves only space 0.
    EXPECT_TRUE (pumpUntil ([this] { return visibleIds() == std::vector<FenzoSpaceId> { 0 }; }));

    // Escape closes the field and drops focus but keeps both the text and its filter.
    editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (pumpUntil ([&editor] { return ! editor.isVisible(); }));
    EXPECT_FALSE (editor.isVisible());
    EXPECT_TRUE (button ("SEARCH").isVisible());
    EXPECT_FALSE (editor.hasKeyboardFocus (true));
    EXPECT_EQ (editor.getText(), "stone");
    EXPECT_EQ (visibleIds(), std::vector<FenzoSpaceId> { 0 }) << "the search stays active";

    // Reopening shows the earlier query again.
    click (button ("SEARCH"));
    EXPECT_EQ (editor.getText(), "stone");
    // Passing true sends the change notification, which is what refilters; without it the cards
    // would stay filtered.
    editor.setText ({}, true);
    EXPECT_TRUE (pumpUntil ([this] { return visibleIds().size() == 6u; })) << "cleared text shows all again";
}

TEST_F (SurfaceControls, DraggingAKnobReportsTheEditAndMovesOnlyTheStandaloneModel)
{
    CallbackLog log;
    log.connect (surface());
    showOnDesktop();
    auto& mix = Probe::slider (surface(), 7);
    auto& density = Probe::slider (surface(), 3);

    // Dragging 40 pixels up raises density above its 0.6 start; one begin and one end bracket the
    // gesture.
    drag (density, 0, -40);
    EXPECT_EQ (log.editBegins, 1);
    EXPECT_EQ (log.editEnds, 1);
    EXPECT_GT (density.getValue(), 0.6);
    // In stand-alone mode the knob's value is written into the model.
    EXPECT_FLOAT_EQ (Probe::model (surface()).getMacroValue (3), (float) density.getValue());

    // From here the knob moves but the model keeps its value.
    surface().setExternalControlMode (true);
    const auto modelMix = Probe::model (surface()).getMacroValue (7);
    // Dragging 60 pixels down lowers mix from its 1.0 start.
    drag (mix, 0, 60);
    EXPECT_EQ (log.editBegins, 2);
    EXPECT_EQ (log.editEnds, 2);
    EXPECT_LT (mix.getValue(), 1.0);
    EXPECT_FLOAT_EQ (Probe::model (surface()).getMacroValue (7), modelMix) << "the processor owns the values";
}

TEST_F (SurfaceControls, ExternalControlModeStopsTheTimerAndLeavingItDropsTheSelectionCallback)
{
    CallbackLog log;
    auto& s = surface();

    // Entering external mode stops the surface's timer before the log is connected.
    s.setExternalControlMode (true);
    EXPECT_FALSE (Probe::timerRunning (s));
    log.connect (s);
    s.selectSpace (4);
    EXPECT_EQ (log.selections, std::vector<FenzoSpaceId> { 4 });

    // Setting the same mode again changes nothing, so the connected selection callback survives.
    s.setExternalControlMode (true);
    s.selectSpace (2);
    EXPECT_EQ (log.selections.size(), 2u) << "unchanged mode keeps the callback";

    // Leaving external mode restarts the timer and disconnects the selection callback.
    s.setExternalControlMode (false);
    EXPECT_TRUE (Probe::timerRunning (s));
    s.selectSpace (3);
    EXPECT_EQ (log.selections.size(), 2u) << "the selection callback is gone";
    EXPECT_EQ (Probe::model (s).targetSpace, 3) << "selection only drives the model now";
}

// The framework places the pointer where it last heard of it. A host may hide the window while the
// pointer is over the surface, which then hears nothing of the pointer leaving; a new window may
// take the place of one closed that way. Woken, or on its new window, the surface asks the display
// where the pointer is: gone elsewhere, the framework must forget the pointer it remembers over the
// surface (its desktop would otherwise look for the pointer fifty times a second once it moves),
// and the tooltip window stays away; still there, the tooltip window comes back. Only the framework
// hears of the pointer coming onto the surface; the display's own pointer stays where it is, and
// the window goes to it or away from it.
TEST_F (SurfaceControls, WokenOrOnANewWindowTheSurfaceAsksTheDisplayWhereThePointerIs)
{
    showOnDesktop();
    auto& s = surface();
    auto framework = juce::Desktop::getInstance().getMainMouseSource();
    // True when the framework's remembered component is the surface itself or any of its children.
    const auto frameworkHasPointerOver = [&]
    {
        auto* under = framework.getComponentUnderMouse();
        return under == &s || s.isParentOf (under);
    };

    const struct { const char* name; bool newWindow, pointerStays; } cases[] = {
        { "woken with the pointer gone elsewhere", false, false },
        { "on a new window with the pointer gone elsewhere", true, false },
        { "woken with the pointer still over the window", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto display = juce::Desktop::getMousePosition();
        // Centres the surface on the pointer when it should stay over it, or puts the top-left 100
        // pixels right of and below the pointer so the pointer is outside.
        s.setTopLeftPosition (c.pointerStays ? display - s.getLocalBounds().getCentre() : display + juce::Point<int> (100, 100));
        // Stops the case if the placement did not put the pointer where the case needs it.
        ASSERT_EQ (s.getScreenBounds().contains (display), c.pointerStays);

        // Hovering over the decay knob is what makes the framework record the pointer over the
        // surface and brings up the tooltip window.
        hover (Probe::slider (s, 2));
        ASSERT_TRUE (frameworkHasPointerOver());
        ASSERT_NE (Probe::tooltipWindow (s), nullptr) << "the pointer came onto the surface";

        if (c.newWindow)
        {
            // The framework takes the new window for the old one when the new one's peer has the
            // old one's address, and places the pointer over it again.
            s.removeFromDesktop();
            s.addToDesktop (0);
            hover (Probe::slider (s, 2));
        }
        else
        {
            // Resting removes the tooltip window at once; waking then has to decide whether it
            // returns.
            s.setResting (true);
            EXPECT_EQ (Probe::tooltipWindow (s), nullptr);
            s.setResting (false);
        }

        if (c.pointerStays)
        {
            EXPECT_TRUE (pumpUntil ([&] { return Probe::tooltipWindow (s) != nullptr; }));
            EXPECT_TRUE (frameworkHasPointerOver());
            // Skips the checks below, which hold only when the pointer has left.
            continue;
        }

        EXPECT_TRUE (pumpUntil ([&] { return ! frameworkHasPointerOver(); })) << "the framework still has the pointer over the surface";
        EXPECT_EQ (Probe::tooltipWindow (s), nullptr);
        // Reaches the desktop's private Timer base; a running timer means the desktop is still
        // polling for the pointer.
        EXPECT_FALSE (rfenzo::privateBase<juce::Timer> (juce::Desktop::getInstance()).isTimerRunning())
            << "the desktop looks for the pointer";
    }
}
