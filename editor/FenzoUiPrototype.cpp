/*
 * Builds and wires the stand-alone browser surface: macro knobs with captions, a row of text
 * buttons, a scrolling card list, a search field and an empty-list label, all drawn with one
 * shared look-and-feel. The constructor configures each child and connects the buttons to
 * handlers, most of which report through optional callbacks the host sets. The destructor detaches
 * the look-and-feel from every user before destroying it. Pointer tracking decides when a tooltip
 * window exists, and external control mode stops the surface's own timer and keeps slider moves
 * out of the local model.
 */
#include "editor/FenzoUiPrototype.h"
#include "editor/FenzoPointerRecheck.h"
#include "editor/FenzoSurfacePalette.h"
#include "processor/FenzoPrivateBase.h"

namespace rfenzo::ui
{

namespace
{
    // Indexed by macro position, so the order must match the slider and label arrays and the
    // model's macro order.
    const char* const macroCaptions[FenzoUiPrototype::numMacros] = {
        "TIME SCALE", "PRE-DELAY", "DECAY", "DENSITY", "HF DECAY",
        "MOTION", "WIDTH", "MIX", "LOW CUT", "HIGH CUT"
    };

    // Positions in macroCaptions of the two macros that get their own double-click values and
    // texts in configureControlDescriptions.
    constexpr int preDelayIndex = 1, decayIndex = 2;

    // Marks buttons drawn with the custom chrome; the constructor gives a tooltip only to these
    // buttons and to downloads.
    const juce::Identifier customChromeProperty { "fenzoCustomChrome" };

    // Every text field listens to the mouse globally for its whole life, which keeps the desktop's
    // timer looking for the pointer ten times a second. Here only the tooltip window needs that
    // look: without it the timer stops (the next mouse event starts it again while anything still
    // listens, as the desktop's own rule decides). The desktop keeps the timer to itself.
    void stopDesktopPointerLook()
    {
        privateBase<juce::Timer> (juce::Desktop::getInstance()).stopTimer();
    }
} // namespace

//==============================================================================
FenzoUiPrototype::FenzoUiPrototype()
{
    // Declared opaque, so the framework does not paint what lies behind the surface.
    setOpaque (true);
    setWantsKeyboardFocus (false);
    setTitle ("R-Fenzo acoustic response browser");
    setDescription ("Explore acoustic spaces by form, scale, and character. Space selection and macro editing use "
                    "pointer interaction; the plug-in reserves no keyboard shortcuts from the host.");

    // The look-and-feel is created before any child is configured, since configureSlider,
    // configureButton and configureSearchEditor all install it.
    macroLookAndFeel = std::make_unique<FenzoMacroLookAndFeel> (*this);
    setLookAndFeel (macroLookAndFeel.get());
    // true also delivers the children's mouse events, so presence tracking still sees the pointer
    // when it is over a button or knob.
    addMouseListener (&pointerPresence, true);

    // The list starts as a copy of the built-in spaces, and favoriteFlags holds one cleared flag
    // per entry.
    presentations = FenzoUiModel::spaces();
    favoriteFlags.assign (presentations.size(), false);

    // false: the viewport does not delete the container, which stays a member of this surface.
    cardViewport.setViewedComponent (&cardContainer, false);
    // Vertical scroll bar only; vertical scrolling still works when the bar is hidden, and
    // horizontal scrolling is off.
    cardViewport.setScrollBarsShown (true, false, true, false);
    cardViewport.setWantsKeyboardFocus (false);
    cardViewport.setInterceptsMouseClicks (true, true);
    addAndMakeVisible (cardViewport);
    rebuildSpaceComponents();

    for (int i = 0; i < numMacros; ++i)
        configureSlider (i);

    // The last argument sets the custom chrome mark; downloads and library are the two buttons
    // left without it.
    configureButton (searchButton, "SEARCH", true);
    configureButton (typeFilterButton, "TYPE: ALL", true);
    configureButton (sizeFilterButton, "SIZE: ALL", true);
    configureButton (characterFilterButton, "CHAR: ALL", true);
    configureButton (favoritesButton, "FAVORITES", true);
    configureButton (listButton, "LIST", true);
    configureButton (downloadsButton, "DOWNLOADS", false);
    configureButton (libraryButton, "LIBRARY", false);
    configureButton (settingsButton, "SETTINGS", true);
    configureButton (comparisonAButton, "A", true);
    configureButton (comparisonBButton, "B", true);
    configureButton (undoButton, "UNDO", true);
    configureButton (redoButton, "REDO", true);
    configureButton (bypassButton, "BYPASS", true);
    configureButton (mixLockButton, "MIX LOCK", true);
    configureButton (previousSpaceButton, "Previous space", true);
    configureButton (nextSpaceButton, "Next space", true);

    // The two pairs repaint together: their plates are drawn as one.
    comparisonAButton.onStateChange = [this] { handleButtonStateChange (comparisonAButton, &comparisonBButton); };
    // These replace the single-button handler configureButton installed, so each member of the
    // pair repaints its partner too.
    comparisonBButton.onStateChange = [this] { handleButtonStateChange (comparisonBButton, &comparisonAButton); };
    undoButton.onStateChange        = [this] { handleButtonStateChange (undoButton, &redoButton); };
    redoButton.onStateChange        = [this] { handleButtonStateChange (redoButton, &undoButton); };

    // Downloads exists but starts hidden, and library starts toggled on.
    downloadsButton.setVisible (false);
    libraryButton.setToggleState (true, juce::dontSendNotification);
    // Favorites toggles itself on click, so favoritesClicked can read the new state from the
    // button.
    favoritesButton.setClickingTogglesState (true);
    // Comparison starts with A selected, and undo and redo start disabled.
    comparisonAButton.setToggleState (true, juce::dontSendNotification);
    undoButton.setEnabled (false);
    redoButton.setEnabled (false);

    struct ButtonAction
    {
        juce::TextButton& button;
        const char* description;
        std::function<void()> onClick;
    };

    // Each entry pairs a button with its accessible description and click handler; library has no
    // entry and keeps the description configureButton gave it.
    const ButtonAction actions[] = {
        { searchButton, "Search the locally available acoustic spaces.", [this] { showSearchField(); } },
        { typeFilterButton, "Type filter for the locally available spaces.", [this] { showFormFilterMenu(); } },
        { sizeFilterButton, "Size filter for the locally available spaces.", [this] { showSizeFilterMenu(); } },
        { characterFilterButton, "Character filter for the locally available spaces.", [this] { showCharacterFilterMenu(); } },
        { favoritesButton, "Show spaces you have saved as favorites.", [this] { favoritesClicked(); } },
        { listButton, "Show the full Library list; saved favorite marks stay unchanged.", [this] { listClicked(); } },
        { downloadsButton, "Preview optional spaces, then use each card's Download button to install.",
          [this] { downloadsClicked(); } },
        { settingsButton, "Display preferences and space controls.", [this] { showSettings(); } },
        { previousSpaceButton, "Select the previous available space in the filtered library.",
          [this] { navigateSpaces (-1); } },
        { nextSpaceButton, "Select the next available space in the filtered library.", [this] { navigateSpaces (1); } },
        { comparisonAButton, "Recall comparison state A.",
          [this] { if (comparisonSelectionCallback) comparisonSelectionCallback (0); } },
        { comparisonBButton, "Recall comparison state B.",
          [this] { if (comparisonSelectionCallback) comparisonSelectionCallback (1); } },
        { undoButton, "Undo the last direct plug-in UI edit.", [this] { if (undoCallback) undoCallback(); } },
        { redoButton, "Redo the last undone plug-in UI edit.", [this] { if (redoCallback) redoCallback(); } },
        { bypassButton, "Processed audio is active. Click to bypass the plug-in.", [this] { bypassClicked(); } },
        { mixLockButton, "Keep the current wet/dry mix when selecting or restoring spaces. A/B recalls its saved mix.",
          [this] { mixLockClicked(); } },
    };

    for (const auto& action : actions)
    {
        action.button.setDescription (action.description);
        action.button.onClick = action.onClick;
    }

    // Runs after the descriptions are set, so each tooltip shows the final text; library, lacking
    // the chrome mark, gets no tooltip.
    for (auto* button : { &searchButton, &typeFilterButton, &sizeFilterButton, &characterFilterButton,
                          &favoritesButton, &listButton, &downloadsButton, &libraryButton, &settingsButton,
                          &comparisonAButton, &comparisonBButton, &undoButton, &redoButton, &bypassButton,
                          &mixLockButton, &previousSpaceButton, &nextSpaceButton })
        if (button == &downloadsButton || button->getProperties()[customChromeProperty])
            button->setTooltip (button->getDescription());

    configureSearchEditor();

    clearFiltersButton.setButtonText ("CLEAR FILTERS");
    // Clear filters shares the look-and-feel but not the chrome mark, and is added hidden.
    clearFiltersButton.setLookAndFeel (macroLookAndFeel.get());
    clearFiltersButton.setWantsKeyboardFocus (false);
    clearFiltersButton.setTitle ("Clear search and filters");
    clearFiltersButton.setDescription ("Restores all locally available spaces.");
    clearFiltersButton.onClick = [this] { clearBrowserFilters(); };
    addChildComponent (clearFiltersButton);

    emptyLabel.setText ("NO SPACES MATCH\nCLEAR SEARCH OR FILTERS", juce::dontSendNotification);
    emptyLabel.setJustificationType (juce::Justification::centred);
    emptyLabel.setColour (juce::Label::textColourId, parchmentColour.withAlpha (0.72f));
    emptyLabel.setTitle ("No spaces match");
    emptyLabel.setDescription ("No Library space matches the current search and filters.");
    addChildComponent (emptyLabel);

    updateBrowserFilter();
    // Runs after every slider is configured, so its double-click values and descriptions replace
    // those configureSlider gave.
    configureControlDescriptions();
    // Called once every child, the search field included, has been created and configured.
    stopDesktopPointerLook();
    // The surface's own 30 Hz timer runs until external control mode stops it.
    startTimerHz (30);
}

FenzoUiPrototype::~FenzoUiPrototype()
{
    // The timer stops first so no tick runs while the surface is being torn down.
    stopTimer();
    // Open menus still use the look-and-feel, so they close before it is detached and destroyed.
    macroLookAndFeel->closeMenuWindows();

    searchEditor.setLookAndFeel (nullptr);
    removeMouseListener (&pointerPresence);
    // Forcing resting makes updateTooltipWindow delete any tooltip window instead of creating one.
    resting = true;
    updateTooltipWindow();
    // From here every component holding the look-and-feel is detached before
    // macroLookAndFeel.reset() at the end deletes it.
    setLookAndFeel (nullptr);

    for (auto& slider : macroSliders)
        slider.setLookAndFeel (nullptr);

    for (auto& button : favoriteButtons)
        button->setLookAndFeel (nullptr);

    for (auto* button : { &searchButton, &typeFilterButton, &sizeFilterButton, &characterFilterButton,
                          &favoritesButton, &listButton, &downloadsButton, &libraryButton, &settingsButton,
                          &comparisonAButton, &comparisonBButton, &undoButton, &redoButton, &bypassButton,
                          &mixLockButton, &previousSpaceButton, &nextSpaceButton, &clearFiltersButton })
        button->setLookAndFeel (nullptr);

    // Detached while the container still exists.
    cardViewport.setViewedComponent (nullptr, false);

    // Emptying the callbacks releases whatever they captured before the members they might reach
    // are destroyed.
    spaceSelectionCallback = {};
    spaceDownloadCallback = {};
    libraryContentActionCallback = {};
    comparisonSelectionCallback = {};
    undoCallback = {};
    redoCallback = {};
    bypassCallback = {};
    favoriteStateCallback = {};
    mixLockCallback = {};
    reduceMotionCallback = {};
    preserveTailsCallback = {};
    resetSpaceCallback = {};
    macroEditBeginCallback = {};
    macroEditEndCallback = {};

    // Favorite buttons and cards go before the look-and-feel they were detached from.
    favoriteButtons.clear();
    cards.clear();
    macroLookAndFeel.reset();
}

//==============================================================================
void FenzoUiPrototype::configureSlider (int index)
{
    auto& slider = macroSliders[(size_t) index];
    auto& label = macroLabels[(size_t) index];
    const juce::String caption (macroCaptions[index]);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The sweep runs from 1.25 pi to 2.75 pi, 270 degrees with the gap at the bottom; true stops a
    // drag at either end rather than wrapping round.
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setScrollWheelEnabled (false);
    // The range matches the model's 0..1 macro values; steps of 0.001 give 1001 positions.
    slider.setRange (0.0, 1.0, 0.001);
    // The start value comes from the model without notification, so no change handler or edit
    // callback fires during construction.
    slider.setValue (model.getMacroValue (index), juce::dontSendNotification);
    slider.setLookAndFeel (macroLookAndFeel.get());
    slider.setWantsKeyboardFocus (false);
    slider.setTitle (caption);
    // Built after setValue and setTitle because the description reads both.
    slider.setDescription (sliderValueDescription (index));

    slider.onValueChange = [this, index]
    {
        // In external control mode the slider moves but the local model is not written.
        if (! externalControlMode)
            model.setMacroValue (index, (float) macroSliders[(size_t) index].getValue());

        requestRepaint();
    };
    // Drag start and end bracket one edit, reported only when the matching callback is set.
    slider.onDragStart = [this] { if (macroEditBeginCallback) macroEditBeginCallback(); };
    slider.onDragEnd   = [this] { if (macroEditEndCallback) macroEditEndCallback(); };
    addAndMakeVisible (slider);

    label.setText (caption, juce::dontSendNotification);
    label.setFont (labelFont (9.0f));
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, parchmentColour.withAlpha (0.82f));
    label.setInterceptsMouseClicks (false, false);
    // Hidden from accessibility because the slider already carries the same caption as its title.
    label.setAccessible (false);
    addAndMakeVisible (label);
}

void FenzoUiPrototype::configureButton (juce::TextButton& button, const juce::String& text, bool customChrome)
{
    button.setButtonText (text);
    button.setLookAndFeel (macroLookAndFeel.get());
    button.setWantsKeyboardFocus (false);
    button.setTitle (text);
    button.setDescription (text + " is a visual prototype control.");
    // The default handler repaints this button alone; the constructor replaces it for the two
    // paired sets. The button is captured by reference.
    button.onStateChange = [this, &button] { handleButtonStateChange (button, nullptr); };

    if (customChrome)
        button.getProperties().set (customChromeProperty, true);

    addAndMakeVisible (button);
}

void FenzoUiPrototype::configureSearchEditor()
{
    searchEditor.setLookAndFeel (macroLookAndFeel.get());
    searchEditor.setMultiLine (false, true);
    searchEditor.setReturnKeyStartsNewLine (false);
    // 0 shows typed characters as they are.
    searchEditor.setPasswordCharacter (0);
    searchEditor.setTextToShowWhenEmpty ("SEARCH LOCAL SPACES", parchmentColour.withAlpha (0.35f));
    searchEditor.setColour (juce::TextEditor::backgroundColourId, parchmentColour.withAlpha (0.06f));
    searchEditor.setColour (juce::TextEditor::outlineColourId, parchmentColour.withAlpha (0.4f));
    searchEditor.setColour (juce::TextEditor::focusedOutlineColourId, brassColour);
    searchEditor.setColour (juce::TextEditor::textColourId, parchmentColour);
    searchEditor.setTitle ("Search local spaces");
    searchEditor.setDescription ("Filters Library cards by title and descriptors.");
    // Every keystroke runs the library filter again.
    searchEditor.onTextChange = [this] { updateBrowserFilter(); };
    searchEditor.onEscapeKey = [this] { hideSearchField(); };
    // The caret blinks on a timer of its own: it is there only while the search field shows.
    searchEditor.setCaretVisible (false);
    addChildComponent (searchEditor);
}

void FenzoUiPrototype::configureControlDescriptions()
{
    // Double-click returns pre-delay to 0 and decay to 1 when irResponse is set, otherwise to 0.5.
    macroSliders[preDelayIndex].setDoubleClickReturnValue (true, 0.0);
    macroSliders[decayIndex].setDoubleClickReturnValue (true, irResponse ? 1.0 : 0.5);

    // Replaces the caption and title configureSlider gave, the title now in mixed case.
    macroLabels[preDelayIndex].setText ("PRE-DELAY", juce::dontSendNotification);
    macroSliders[preDelayIndex].setTitle ("Pre-delay");

    // Pairs of slider index and text; the indices go straight into the arrays, so they must stay
    // within 0..9.
    const std::pair<int, const char*> descriptions[] = {
        { 1, "Additional delay before the space response; preserves its authored initial reflections." },
        { 0, "Reshape the response in time, changing reflection spacing and resonant colour." },
        { 3, "Density: change the build-up and relative strength of reflections." },
        { 4, "HF Decay: adjust how quickly high frequencies fade relative to the body of the tail." },
    };

    for (const auto& [index, text] : descriptions)
    {
        macroSliders[(size_t) index].setDescription (text);
        macroSliders[(size_t) index].setTooltip (text);
    }

    requestRepaint();
}

juce::String FenzoUiPrototype::sliderValueDescription (int index) const
{
    const auto& slider = macroSliders[(size_t) index];
    // Value shown as three digits: 0.07 gives 7, padded to 007, and 1.0 gives 100.
    const auto digits = juce::String (juce::roundToInt (slider.getValue() * 100.0)).paddedLeft ('0', 3);
    return slider.getTitle() + " macro. Current value " + digits + ".";
}

void FenzoUiPrototype::handleButtonStateChange (juce::Button& button, juce::Button* partner)
{
    button.repaint();

    // A pair is repainted as one region only when both buttons have been laid out; otherwise just
    // this button's bounds, with a 1 px margin, are repainted.
    if (partner != nullptr && ! button.getBounds().isEmpty() && ! partner->getBounds().isEmpty())
    {
        partner->repaint();
        // The union of the two bounds plus 2 px covers the single plate drawn behind both buttons.
        requestRepaintArea (button.getBounds().getUnion (partner->getBounds()).expanded (2));
        return;
    }

    requestRepaintArea (button.getBounds().expanded (1));
}

//==============================================================================
void FenzoUiPrototype::showSearchField()
{
    searchEditor.setVisible (true);
    searchEditor.setCaretVisible (true);
    searchButton.setVisible (false);
    // Focus is taken only after the editor has been made visible.
    searchEditor.grabKeyboardFocus();
    // resized is called directly so the layout reflects the swapped button and editor at once.
    resized();
}

void FenzoUiPrototype::hideSearchField()
{
    searchEditor.setVisible (false);
    searchEditor.setCaretVisible (false);
    searchButton.setVisible (true);
    searchEditor.giveAwayKeyboardFocus();
    resized();
}

void FenzoUiPrototype::resetFavoritesFilter()
{
    favoritesOnly = false;
    // dontSendNotification keeps the button's change from running favoritesClicked again.
    favoritesButton.setToggleState (false, juce::dontSendNotification);
    favoritesButton.setButtonText ("FAVORITES");
}

void FenzoUiPrototype::favoritesClicked()
{
    // By the time onClick runs the button has already toggled itself, so its state is the new
    // choice.
    favoritesOnly = favoritesButton.getToggleState();
    favoritesButton.setButtonText (favoritesOnly ? "FAV: ON" : "FAVORITES");
    updateBrowserFilter();
}

void FenzoUiPrototype::downloadsClicked()
{
    // The download callback runs only when this click turns the downloads view on.
    setDownloadsOnly (! downloadsOnly);

    if (downloadsOnly && spaceDownloadCallback)
        spaceDownloadCallback();
}

void FenzoUiPrototype::bypassClicked()
{
    // The button shows the processor's state, which comes back through applyUtilityState.
    if (bypassCallback)
        bypassCallback (! bypassButton.getToggleState());
}

void FenzoUiPrototype::mixLockClicked()
{
    // The wanted state is the opposite of what the button shows; with a host callback the button
    // waits for the host to report back, and without one it toggles here.
    const auto wanted = ! mixLockButton.getToggleState();

    if (mixLockCallback)
    {
        mixLockCallback (wanted);
        return;
    }

    mixLockButton.setToggleState (wanted, juce::dontSendNotification);
    requestRepaint();
}

//==============================================================================
void FenzoUiPrototype::setSpaceSelectionCallback (SpaceSelectionCallback callback)        { spaceSelectionCallback = std::move (callback); }
void FenzoUiPrototype::setSpaceDownloadCallback (ActionCallback callback)                 { spaceDownloadCallback = std::move (callback); }
void FenzoUiPrototype::setLibraryContentActionCallback (LibraryActionCallback callback)   { libraryContentActionCallback = std::move (callback); }
void FenzoUiPrototype::setComparisonSelectionCallback (SlotCallback callback)             { comparisonSelectionCallback = std::move (callback); }
void FenzoUiPrototype::setUndoCallback (ActionCallback callback)                          { undoCallback = std::move (callback); }
void FenzoUiPrototype::setRedoCallback (ActionCallback callback)                          { redoCallback = std::move (callback); }
void FenzoUiPrototype::setBypassCallback (FlagCallback callback)                          { bypassCallback = std::move (callback); }
void FenzoUiPrototype::setFavoriteStateCallback (FavoriteStateCallback callback)          { favoriteStateCallback = std::move (callback); }
void FenzoUiPrototype::setMixLockCallback (FlagCallback callback)                         { mixLockCallback = std::move (callback); }
void FenzoUiPrototype::setReduceMotionCallback (FlagCallback callback)                    { reduceMotionCallback = std::move (callback); }
void FenzoUiPrototype::setPreserveTailsCallback (FlagCallback callback)                   { preserveTailsCallback = std::move (callback); }
void FenzoUiPrototype::setResetSpaceCallback (ActionCallback callback)                    { resetSpaceCallback = std::move (callback); }

void FenzoUiPrototype::setMacroEditCallbacks (ActionCallback begin, ActionCallback end)
{
    macroEditBeginCallback = std::move (begin);
    macroEditEndCallback = std::move (end);
}

juce::Slider* FenzoUiPrototype::getMacroSliderForIntegration (int index) noexcept
{
    // Any index outside 0..9 gives null.
    return index >= 0 && index < numMacros ? &macroSliders[(size_t) index] : nullptr;
}

float FenzoUiPrototype::uiScale() const noexcept
{
    // Same rule as surfaceScale: 960 x 640 gives 0.8 on both axes, and 600 x 400 gives 0.5,
    // clamped up to 0.8.
    const auto scale = juce::jmin ((float) getWidth() / 1200.0f, (float) getHeight() / 800.0f);
    return juce::jlimit (0.8f, 1.7f, scale);
}

void FenzoUiPrototype::setResting (bool shouldRest)
{
    // Resting removes the tooltip window at once; waking may bring it back once the pointer is
    // rechecked.
    resting = shouldRest;
    updateTooltipWindow();

    // Hidden, the window heard nothing of the pointer: it may have left long ago.
    if (! resting)
        recheckPointerSoon();
}

void FenzoUiPrototype::parentHierarchyChanged()
{
    // A new window may stand where one was closed with the pointer over it (and the framework may
    // take it for that one: peers are told apart by address).
    if (auto* peer = getPeer(); peer != nullptr && peer->getUniqueID() != windowId)
    {
        // The stored id makes the recheck run only when the window actually changes, not on every
        // hierarchy change.
        windowId = peer->getUniqueID();
        recheckPointerSoon();
    }
}

void FenzoUiPrototype::recheckPointerSoon()
{
    // Once the framework is done with what it is doing (showing the window, sending an event).
    juce::MessageManager::callAsync ([surface = juce::Component::SafePointer<FenzoUiPrototype> (this)]
    {
        // The SafePointer turns null if the surface is deleted before the queued call runs, and
        // then nothing happens.
        if (surface != nullptr)
            surface->recheckPointer();
    });
}

void FenzoUiPrototype::recheckPointer()
{
    // While resting the tooltip window stays off in any case, so no check is needed.
    if (resting)
        return;

    // Told where the pointer is, the framework sends the exits that clear pointerInside.
    if (! recheckPointerOver (*this))
        pointerInside = false;

    updateTooltipWindow();
}

void FenzoUiPrototype::updateTooltipWindow()
{
    // The tooltip window exists only while the pointer is inside and the surface is not resting;
    // it is created on demand and deleted otherwise.
    const auto wanted = pointerInside && ! resting;

    if (wanted && tooltipWindow == nullptr)
    {
        // Tips appear after the pointer rests 650 ms, with the surface as the window's parent.
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 650);
        tooltipWindow->setLookAndFeel (macroLookAndFeel.get());
    }

    if (wanted)
        return;

    if (tooltipWindow != nullptr)
    {
        // Detached before deletion, like every other user of the look-and-feel.
        tooltipWindow->setLookAndFeel (nullptr);
        tooltipWindow.reset();
    }

    // Any pointer event, the one that took the pointer away included, starts the desktop's look.
    stopDesktopPointerLook();
}

void FenzoUiPrototype::PointerPresence::mouseEnter (const juce::MouseEvent&)
{
    // Entering any child counts, since the listener was added for the children too.
    surface.pointerInside = true;
    surface.updateTooltipWindow();
}

void FenzoUiPrototype::PointerPresence::mouseExit (const juce::MouseEvent& event)
{
    // Moving from one child to the next leaves one and enters the other; only a pointer off the
    // surface has left it.
    surface.pointerInside = surface.getLocalBounds().contains (event.getEventRelativeTo (&surface).getPosition());
    surface.updateTooltipWindow();
}

void FenzoUiPrototype::setExternalControlMode (bool on)
{
    // Repeating the current mode does nothing, so the timer is not restarted.
    if (on == externalControlMode)
        return;

    externalControlMode = on;

    if (on)
    {
        // While externally controlled, the surface's own timer is stopped.
        stopTimer();
        return;
    }

    // Leaving external control restarts the 30 Hz timer and empties the space selection callback.
    startTimerHz (30);
    spaceSelectionCallback = {};
}

void FenzoUiPrototype::requestRepaint()
{
    // Whole-surface and area repaints in this file go through these two methods.
    repaint();
}

void FenzoUiPrototype::requestRepaintArea (juce::Rectangle<int> area)
{
    repaint (area);
}

} // namespace rfenzo::ui
