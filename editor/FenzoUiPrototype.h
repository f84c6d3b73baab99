#pragma once

#include "editor/FenzoBrowserRecords.h"
#include "editor/FenzoUiModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace rfenzo::ui
{

/** The whole editor surface: header buttons, the space browser with its search field, filter
    buttons and scrolling cards, the hero, the macro strip with ten rotary controls and the wet meter.

    The surface talks to the world only through its callbacks (user actions going out) and its
    setters (state coming in). In the plug-in the editor puts it into external control mode: the
    processor then owns selection, transition and macro values and the editor's poll feeds them in.
    Without external control the surface drives its own stand-alone model on a 30 Hz timer.

    Every control takes no keyboard focus and carries an accessible title and description; a
    button's tooltip is its description. Popup menus are shown asynchronously and their handlers
    do nothing once the surface is gone. Message thread only.
*/
class FenzoUiPrototype  : public juce::Component,
                          private juce::Timer
{
public:
    class SpaceCardButton;
    class FenzoMacroLookAndFeel;

    static constexpr int numMacros = FenzoUiModel::numMacros;

    /** Filter kinds. */
    static constexpr int formFilterKind = 0, sizeFilterKind = 1, characterFilterKind = 2;

    using SpaceSelectionCallback  = std::function<void (FenzoSpaceId)>;
    using LibraryActionCallback   = std::function<void (const FenzoLibraryContentRequest&)>;
    using SlotCallback            = std::function<void (int)>;
    using FlagCallback            = std::function<void (bool)>;
    using FavoriteStateCallback   = std::function<void (FenzoSpaceId, bool)>;
    using ActionCallback          = std::function<void()>;

    //==============================================================================
    FenzoUiPrototype();
    ~FenzoUiPrototype() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    //==============================================================================
    /** @name Callbacks (each replaces the stored one; an empty one disables the action) */
    void setSpaceSelectionCallback (SpaceSelectionCallback);
    void setSpaceDownloadCallback (ActionCallback);
    void setLibraryContentActionCallback (LibraryActionCallback);
    void setComparisonSelectionCallback (SlotCallback);
    void setUndoCallback (ActionCallback);
    void setRedoCallback (ActionCallback);
    void setBypassCallback (FlagCallback);
    void setFavoriteStateCallback (FavoriteStateCallback);
    void setMixLockCallback (FlagCallback);
    void setReduceMotionCallback (FlagCallback);
    void setPreserveTailsCallback (FlagCallback);
    void setResetSpaceCallback (ActionCallback);
    void setMacroEditCallbacks (ActionCallback begin, ActionCallback end);

    /** Macro slider 0..9 (parameter order), or nullptr for any other index. */
    juce::Slider* getMacroSliderForIntegration (int index) noexcept;

    /** s = min (width / 1200, height / 800) clamped to 0.8..1.7. */
    float uiScale() const noexcept;

    /** On: the processor owns selection and values; the surface timer stops. Off: the timer runs
        at 30 Hz and the space-selection callback is discarded. Nothing happens when unchanged. */
    void setExternalControlMode (bool on);
    bool isExternalControlMode() const noexcept  { return externalControlMode; }

    //==============================================================================
    /** @name Filters, search, views and navigation */
    juce::StringArray filterValues (int kind) const;
    void setFilter (int kind, const juce::String& value);
    void showFilterMenu (int kind);
    void showFormFilterMenu()       { showFilterMenu (formFilterKind); }
    void showSizeFilterMenu()       { showFilterMenu (sizeFilterKind); }
    void showCharacterFilterMenu()  { showFilterMenu (characterFilterKind); }
    void clearBrowserFilters();
    void updateBrowserFilter();

    /** Replaces the installed and downloadable presentations: the list becomes the six built-ins
        followed by every entry with an id above 5 not already present (the first one wins).
        When the new list holds the same cards in the same order (ids and packs) the existing cards
        take the new values in place, so a card the pointer is pressing stays the same component;
        only a change of the set or order of cards rebuilds them. */
    void setInstalledSpaces (const std::vector<FenzoSpacePresentation>& spaces);
    void setDownloadBrowserEnabled (bool enabled);
    void setDownloadsOnly (bool on);
    void previewDownloadSpace (int index);

    /** The presentation being previewed in the downloads view, or nullptr. */
    const FenzoSpacePresentation* downloadPreviewPresentation() const;

    /** Selects the previous (negative) or next selectable visible space; false when there is none. */
    bool navigateSpaces (int direction);
    void selectSpace (FenzoSpaceId id);

    //==============================================================================
    /** @name Menus and library requests */
    void showSettings();
    void showLibraryActions (int index);

    /** Sends the request of presentation index with this action; returns whether it was sent. */
    bool dispatchLibraryContentAction (int index, FenzoLibraryContentAction action);

    /** Sends a ready request under the request rule; returns whether it was sent. */
    bool dispatchLibraryContentRequest (const FenzoLibraryContentRequest& request);

    //==============================================================================
    /** @name External state, pushed by the editor's poll */
    void applyExternalSnapshot (FenzoSpaceId displayed, FenzoSpaceId pending, FenzoSpaceId target,
                                float progress, bool transitioning, bool hasPending);
    /** What the wet meter draws: each channel's bar in decibels, from its floor at -60 (an empty
        bar) to 0, and whether anything sounds above -120 dBFS; the readout shows the louder
        channel to a tenth of a decibel, or "-inf dB" when nothing sounds. */
    struct MeterReading
    {
        static constexpr float floorDb = -60.0f;   // an empty bar

        float leftDb = floorDb, rightDb = floorDb;
        bool sounding = false;

        bool operator== (const MeterReading&) const = default;
    };

    /** Output levels (0..1, anything else clamped) reach the meter's reading, and with it a repaint,
        only in steps that show: the louder channel's readout moving by a tenth of a decibel, a
        bar by more than a quarter, the floor reached or sound starting or ending. A level still
        falling below the floor changes nothing. */
    void setOutputLevels (float left, float right);
    const MeterReading& getMeterReading() const noexcept   { return meterReading; }
    void setExternalDisplayValues (float timeScale, float preDelayMs, float decaySeconds, float density,
                                   float hfDecay, float lowCutHz, float highCutHz, bool tailResponse);
    void setCapturedResponseMode (bool isIrResponse, bool editsEnabled);
    void setDownloadRequired (bool required);
    void applyMixLockState (bool locked);
    void applyPreserveTailsState (bool preserve);
    void applyReduceMotionState (bool reduce);
    void setIrDecayEnvelopeDisplay (bool enabled, float amount);
    void applyUtilityState (int comparisonSlot, bool canUndo, bool canRedo, bool bypassed);
    void setMissingSpacePresentation (std::optional<FenzoSpaceId> id);

    /** The text under macro control index, as the macro strip draws it. */
    juce::String macroValueText (int index) const;

    /** @name Visual queries (read by the drawing) */
    bool hasPendingForVisual() const noexcept;
    FenzoSpaceId pendingSpaceForVisual() const noexcept;
    FenzoSpaceId displayedSpaceForVisual() const noexcept;
    bool isTransitioningForVisual() const noexcept;
    float transitionProgressForVisual() const noexcept;

    /** The picture of a space: its presentation's own artwork, else the built-in one for the first
        six positions; otherwise an invalid image. */
    const juce::Image& getArtwork (FenzoSpaceId id) const;

    /** Stand-alone mode only: the sliders take the model's values and describe them. */
    void syncFromModel();

    /** While resting (its editor is not showing) the surface runs no timer of its own: its tooltip
        window, whose timers look for the pointer many times a second, goes. Awake, the tooltip
        window is there while the pointer is over the surface. Woken, and put on a new window, the
        surface asks the display where the pointer is (see recheckPointerOver). */
    void setResting (bool shouldRest);
    bool isResting() const noexcept   { return resting; }

    //==============================================================================
    /** @name Cards and favourites */
    void rebuildSpaceComponents();
    void syncFavoriteButtonState (int index);
    void toggleFavorite (int index);
    void applyFavoriteSpaces (const std::vector<FenzoSpaceId>& ids);

    /** Whether a presentation stands for a space the user can play (a built-in or installed one):
        only those carry a favourite star. */
    static bool isPlayable (const FenzoSpacePresentation&) noexcept;

    /** Whether a presentation is the library's status card (it needs attention and names no pack):
        in the downloads view it shows its reason and a Retry button that refreshes the library. */
    static bool isLibraryStatusCard (const FenzoSpacePresentation&) noexcept;

    /** Position of the presentation with this id, or -1. */
    int presentationIndexOf (FenzoSpaceId id) const noexcept;

    /** The presentation with this id, or the first presentation when none has it. */
    const FenzoSpacePresentation& presentationFor (FenzoSpaceId id) const noexcept;

    //==============================================================================
    /** @name Texts and faces shared by the drawing */
    static juce::String libraryStatusText (const FenzoSpacePresentation&);
    static juce::String downloadRequiredText (int packVersion);

    /** The text face of every label, button and value: Arial at max (height, 8), kerning 0.08. */
    static juce::Font labelFont (float height);

    /** A button property: disabled because its work runs ("Retrying...", "Downloading..."), so
        its text is drawn nearly as bright as an enabled button's rather than faded. */
    static constexpr const char* busyButtonProperty = "fenzoBusy";

    /** The title face: Georgia at exactly height, bold when asked. */
    static juce::Font displayFont (float height, bool bold);

protected:
    /** Every repaint the surface asks for itself goes through these two, so that a subclass can
        observe them; the defaults repaint the whole surface or the given area. */
    virtual void requestRepaint();
    virtual void requestRepaintArea (juce::Rectangle<int> area);

private:
    friend struct FenzoUiPrototypeProbe;
    friend struct FenzoSurfacePaintProbe;

    //==============================================================================
    void timerCallback() override;

    /** Tells the surface when the pointer comes onto it or leaves it, children included. */
    struct PointerPresence  : juce::MouseListener
    {
        explicit PointerPresence (FenzoUiPrototype& s) : surface (s) {}
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        FenzoUiPrototype& surface;
    };

    void updateTooltipWindow();
    void recheckPointerSoon();
    void recheckPointer();

    // construction and wiring
    void configureButton (juce::TextButton&, const juce::String& text, bool customChrome);
    void configureSlider (int index);
    void configureSearchEditor();
    void configureControlDescriptions();
    void handleButtonStateChange (juce::Button& button, juce::Button* partner);
    juce::String sliderValueDescription (int index) const;
    void showSearchField();
    void hideSearchField();
    void favoritesClicked();
    void listClicked();
    void downloadsClicked();
    void bypassClicked();
    void mixLockClicked();
    void resetFavoritesFilter();
    void stepStandaloneTransition();

    // filters and navigation
    juce::TextButton* filterButton (int kind) noexcept;
    juce::String& filterValue (int kind) noexcept;
    bool presentationMatches (size_t index, const juce::String& query) const;
    bool isDownloadsView() const noexcept  { return downloadBrowserEnabled && downloadsOnly; }
    bool previewMatches (const FenzoSpacePresentation&) const noexcept;
    FenzoSpaceId navigationOrigin() const noexcept;
    int menuItemHeight() const noexcept;

    // cards
    static bool sameCards (const std::vector<FenzoSpacePresentation>&, const std::vector<FenzoSpacePresentation>&);
    void updatePresentationsInPlace (std::vector<FenzoSpacePresentation> next);
    void syncFavoriteButtonTexts (size_t index);
    void updateEmptyState (bool anyVisible, bool anyFilteredOut);

    // menus
    void handleSettingsResult (int result);
    void handleLibraryMenuResult (int result, FenzoLibraryContentRequest request);
    bool isStillRepairable (const FenzoLibraryContentRequest&) const;

    // painting (each region routine returns at once when its area misses the clip)
    void drawBackground (juce::Graphics&) const;
    void drawHeader (juce::Graphics&, juce::Rectangle<int> area) const;
    void drawBrowser (juce::Graphics&) const;
    void drawHero (juce::Graphics&, juce::Rectangle<int> area) const;
    void drawMacroStrip (juce::Graphics&, juce::Rectangle<int> area) const;
    void drawWetMeter (juce::Graphics&, juce::Rectangle<int> area) const;
    void drawArtwork (juce::Graphics&, juce::Rectangle<int> area, const FenzoSpacePresentation&) const;

    //==============================================================================
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    PointerPresence pointerPresence { *this };
    bool pointerInside = false, resting = false;
    juce::uint32 windowId = 0;   // the peer the surface last rechecked the pointer on
    FenzoUiModel model;
    std::vector<FenzoSpacePresentation> presentations;
    juce::Viewport cardViewport;
    juce::Component cardContainer;
    std::vector<std::unique_ptr<SpaceCardButton>> cards;
    std::vector<std::unique_ptr<juce::TextButton>> favoriteButtons;
    std::array<juce::Slider, numMacros> macroSliders;
    std::array<juce::Label, numMacros> macroLabels;
    std::unique_ptr<FenzoMacroLookAndFeel> macroLookAndFeel;

    juce::TextButton searchButton, typeFilterButton, sizeFilterButton, characterFilterButton,
                     favoritesButton, listButton, downloadsButton, libraryButton, settingsButton,
                     comparisonAButton, comparisonBButton, undoButton, redoButton, bypassButton,
                     mixLockButton, previousSpaceButton, nextSpaceButton, clearFiltersButton;

    juce::Label emptyLabel;
    juce::TextEditor searchEditor;

    juce::Rectangle<int> headerArea, browserArea, heroArea, macroStripArea, wetMeterArea;

    juce::String formFilter, sizeFilter, characterFilter;   // empty means ALL
    std::vector<bool> favoriteFlags;
    bool favoritesOnly = false, downloadBrowserEnabled = false, downloadsOnly = false;
    std::optional<FenzoLibraryContentRequest> previewRequest;
    bool reduceMotion = false, preserveTails = false;
    bool irDecayEnvelope = false;
    float irDecayAmount = 1.0f;
    bool externalControlMode = false;

    SpaceSelectionCallback spaceSelectionCallback;
    ActionCallback spaceDownloadCallback;
    LibraryActionCallback libraryContentActionCallback;
    SlotCallback comparisonSelectionCallback;
    ActionCallback undoCallback, redoCallback;
    FlagCallback bypassCallback;
    FavoriteStateCallback favoriteStateCallback;
    FlagCallback mixLockCallback, reduceMotionCallback, preserveTailsCallback;
    ActionCallback resetSpaceCallback;
    ActionCallback macroEditBeginCallback, macroEditEndCallback;

    FenzoSpaceId externalDisplayedSpace = 0, externalPendingSpace = 0, externalTargetSpace = 0;
    float externalProgress = 0.0f;
    bool externalTransitioning = false, externalPending = false;
    MeterReading meterReading;
    bool levelsValid = false;
    float displayTimeScale = 1.0f, displayPreDelayMs = 0.0f, displayDecaySeconds = 0.0f,
          displayDensity = 0.0f, displayHfDecay = 1.0f, displayLowCutHz = 0.0f, displayHighCutHz = 0.0f;
    bool displayTailResponse = false, displayValuesValid = false;
    bool irResponse = false;
    bool irEditsEnabled = true;
    bool downloadRequired = false;
    std::optional<FenzoSpaceId> missingSpace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenzoUiPrototype)
};

//==============================================================================
/** One card of the browser: a button that knows its surface and the position of its presentation,
    with a small action button inside (download, repair, retry). Its texts and its action request
    follow its presentation whenever the surface takes new values for the same cards. */
class FenzoUiPrototype::SpaceCardButton  : public juce::Button
{
public:
    SpaceCardButton (FenzoUiPrototype& owner, int index);

    /** Refreshes the action button's visibility and the card's description. */
    void updateDownloadButton();

    /** Takes the texts and the action request of its presentation as it is now. */
    void refreshFromPresentation();

    /** Where the short title is fitted, in the card's coordinates: it ends before the favourite
        star's button when that stands on the card. */
    juce::Rectangle<int> titleArea() const;

    int getIndex() const noexcept                    { return index; }
    juce::TextButton& getActionButton() noexcept     { return actionButton; }

    void mouseDown (const juce::MouseEvent&) override;
    void resized() override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void clicked() override;

    FenzoUiPrototype& owner;
    int index;
    juce::TextButton actionButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpaceCardButton)
};

//==============================================================================
/** The look and feel of the whole surface: knobs, the buttons that do not draw themselves, popup
    menus and tooltips. It reaches the surface through a weak reference (for the scale and as the
    parent of menus) and keeps track of the menu windows opened with it, so that the surface can
    close them when it goes away. */
class FenzoUiPrototype::FenzoMacroLookAndFeel  : public juce::LookAndFeel_V4
{
public:
    explicit FenzoMacroLookAndFeel (FenzoUiPrototype& surface);
    ~FenzoMacroLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void preparePopupMenuWindow (juce::Component& window) override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** The tooltip's text laid out with word wrap into the given width (at least 1). */
    juce::TextLayout tooltipLayout (const juce::String& text, float maxWidth) const;

    /** Every menu window still open with this look and feel loses it and is dismissed with result 0. */
    void closeMenuWindows();

    /** The surface's scale, or nullopt once the surface is gone. */
    std::optional<float> surfaceScale() const;

    /** "Arial" and "Georgia" (and the embedded families' own names) resolve to the faces the
        plug-in embeds, so a font asked for by name draws the same on every machine. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** The knurled ring of a knob of n x n pixels, made on first use and kept in the cache. */
    const juce::Image& knurledRing (int sizeInPixels);

    /** The ring sizes cached so far, ascending. */
    std::vector<int> cachedRingSizes() const;

    /** A ring image: the lit upper half of a knurled band in 0xffa29e94, transparent elsewhere. */
    static juce::Image makeKnurledRing (int sizeInPixels);

private:
    juce::Component::SafePointer<juce::Component> surfaceReference;
    std::vector<juce::Component::SafePointer<juce::Component>> menuWindows;
    std::map<int, juce::Image> knurlCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenzoMacroLookAndFeel)
};

} // namespace rfenzo::ui
