/*
 * Filters the space browser's cards by a search text and three menu filters (form, size and
 * character), and keeps the card list, favourites, download preview and keyboard navigation in
 * step with the installed spaces. Filter values are held as trimmed upper-case text. filterValues
 * builds each menu's choices, and setFilter and the popup menu only store a value found among
 * those choices. updateBrowserFilter clears any filter that is no longer offered, runs
 * presentationMatches on each card, and refreshes the navigation buttons and the empty-state
 * label. setInstalledSpaces merges the model's built-in spaces with extra ones, carries favourites
 * across by id, and ends in updateBrowserFilter; navigateSpaces then cycles through the visible,
 * selectable cards starting from navigationOrigin.
 */
#include "editor/FenzoUiPrototype.h"

#include <algorithm>

namespace rfenzo::ui
{

namespace
{
    // Indexed directly by filter kind in the menu and button code, so the three kinds must be the
    // indices of this array, in this order.
    const char* const filterPrefixes[] = { "TYPE: ", "SIZE: ", "CHAR: " };

    // Every stored filter and every compared card value passes through here, so " hall " and
    // "Hall" both become "HALL".
    juce::String normaliseFilterValue (const juce::String& value)
    {
        return value.trim().toUpperCase();
    }

    /** Size and character of a presentation that names none, by id. */
    struct Fallback { const char* size; const char* character; };

    // Built-in ids 0 to 5 index the table directly; every other id, negatives included, gets
    // INTIMATE / EVOLVING. For example, id 2 gives HALL / RHYTHMIC and id 9 gives INTIMATE /
    // EVOLVING.
    Fallback fallbackFor (FenzoSpaceId id) noexcept
    {
        constexpr Fallback builtIns[] = { { "VAST", "NATURAL" }, { "ROOM", "NATURAL" }, { "HALL", "RHYTHMIC" },
                                          { "INTIMATE", "EVOLVING" }, { "ROOM", "NATURAL" }, { "HALL", "STATIC" } };
        return id >= 0 && id < 6 ? builtIns[id] : Fallback { "INTIMATE", "EVOLVING" };
    }

    // Uses the card's size, or the id fallback when it is empty, then folds synonyms: " large "
    // becomes HALL and "huge" becomes VAST. Other values pass through unchanged, and the size menu
    // offers only its four fixed choices, so a card sized "SMALL" matches no non-empty size
    // filter.
    juce::String sizeValueOf (const FenzoSpacePresentation& p)
    {
        auto size = normaliseFilterValue (p.size);

        if (size.isEmpty())
            size = fallbackFor (p.id).size;

        if (size == "LONG" || size == "LARGE")
            return "HALL";

        if (size == "OPEN" || size == "HUGE")
            return "VAST";

        return size;
    }

    // The filter must already be normalised, as stored filters are. A non-empty character list
    // takes precedence and any entry may match. The single character field is used only when the
    // list is empty, and the id fallback only when that field is also empty.
    bool characterMatches (const FenzoSpacePresentation& p, const juce::String& filter)
    {
        if (filter.isEmpty())
            return true;

        if (! p.characters.isEmpty())
            return std::any_of (p.characters.begin(), p.characters.end(),
                                [&filter] (const juce::String& c) { return normaliseFilterValue (c) == filter; });

        const auto character = normaliseFilterValue (p.character);
        return (character.isEmpty() ? juce::String (fallbackFor (p.id).character) : character) == filter;
    }

    /** Cards that stand for nothing one could choose add no filter choices. */
    bool offersFilterChoices (const FenzoSpacePresentation& p) noexcept
    {
        // Coming-soon cards and missing saved spaces can still be filtered out, but their values
        // never widen the menus.
        return p.libraryStatus != FenzoLibraryStatus::comingSoon && ! p.missingSavedSpace;
    }
} // namespace

//==============================================================================
juce::StringArray FenzoUiPrototype::filterValues (int kind) const
{
    // The leading empty string is the ALL choice, which becomes menu item 1. Fixed values come
    // first in their fixed order, then card values in presentation order, with duplicates dropped
    // after normalising. An unknown kind returns only the ALL entry.
    juce::StringArray values { juce::String() };

    const auto add = [&values] (const juce::String& value)
    {
        const auto normalised = normaliseFilterValue (value);

        if (normalised.isNotEmpty() && ! values.contains (normalised))
            values.add (normalised);
    };

    if (kind == formFilterKind)
    {
        for (auto* form : { "HALL", "ROOM", "STAIR", "CHAMBER", "PLATE" })
            add (form);

        for (const auto& p : presentations)
            if (offersFilterChoices (p))
                add (p.form);
    }
    else if (kind == sizeFilterKind)
    {
        // Size choices come only from this list, since sizeValueOf folds card sizes onto these
        // names.
        for (auto* size : { "INTIMATE", "ROOM", "HALL", "VAST" })
            add (size);
    }
    else if (kind == characterFilterKind)
    {
        for (auto* character : { "NATURAL", "DARK", "RHYTHMIC", "EVOLVING", "STATIC" })
            add (character);

        for (const auto& p : presentations)
        {
            if (! offersFilterChoices (p))
                continue;

            if (p.characters.isEmpty())
                add (p.character);
            else
                for (const auto& character : p.characters)
                    add (character);
        }
    }

    return values;
}

// Returns nullptr for any other kind; setFilter and showFilterMenu use that to reject the kind.
juce::TextButton* FenzoUiPrototype::filterButton (int kind) noexcept
{
    switch (kind)
    {
        case formFilterKind:      return &typeFilterButton;
        case sizeFilterKind:      return &sizeFilterButton;
        case characterFilterKind: return &characterFilterButton;
        default:                  return nullptr;
    }
}

juce::String& FenzoUiPrototype::filterValue (int kind) noexcept
{
    // Only a debug check: when assertions are off, any kind other than form or size lands on
    // characterFilter.
    jassert (kind >= formFilterKind && kind <= characterFilterKind);
    return kind == formFilterKind ? formFilter : (kind == sizeFilterKind ? sizeFilter : characterFilter);
}

void FenzoUiPrototype::setFilter (int kind, const juce::String& value)
{
    if (filterButton (kind) != nullptr)
    {
        const auto normalised = normaliseFilterValue (value);
        // A value that is not offered resets the filter to ALL instead of being stored. For
        // example, setFilter (sizeFilterKind, "large") normalises to "LARGE", which is not a size
        // choice, so the size filter is cleared.
        filterValue (kind) = filterValues (kind).contains (normalised) ? normalised : juce::String();
    }

    // Runs even for a rejected kind, so the cards are always refreshed.
    updateBrowserFilter();
}

int FenzoUiPrototype::menuItemHeight() const noexcept
{
    // 28 design pixels per item, so at scale 1.5 each item is 42 pixels high.
    return juce::roundToInt (28.0f * uiScale());
}

void FenzoUiPrototype::showFilterMenu (int kind)
{
    auto* button = filterButton (kind);

    if (button == nullptr)
        return;

    const auto choices = filterValues (kind);
    const auto& current = filterValue (kind);

    juce::PopupMenu menu;
    menu.setLookAndFeel (macroLookAndFeel.get());

    // Ids start at 1 because a result of 0 means the menu was dismissed. Item i + 1 stands for
    // choices[i], the empty choice is shown as ALL, and the current value is ticked.
    for (int i = 0; i < choices.size(); ++i)
        menu.addItem (i + 1, filterPrefixes[kind] + (choices[i].isEmpty() ? juce::String ("ALL") : choices[i]),
                      true, choices[i] == current);

    const auto options = juce::PopupMenu::Options().withTargetComponent (button)
                                                   .withParentComponent (this)
                                                   .withMinimumNumColumns (1)
                                                   .withMaximumNumColumns (1)
                                                   .withStandardItemHeight (menuItemHeight());

    // The choices are those the menu showed: the list may change while it is open.
    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<FenzoUiPrototype> (this), kind, choices] (int result)
    {
        // The SafePointer is null if the editor was deleted while the menu was open; a dismissal
        // (0) or an out-of-range result leaves the filter unchanged.
        if (safeThis != nullptr && result >= 1 && result <= choices.size())
            safeThis->setFilter (kind, choices[result - 1]);
    });
}

void FenzoUiPrototype::clearBrowserFilters()
{
    // Passing false clears the text without sending a change message; the refresh happens
    // explicitly through updateBrowserFilter below.
    searchEditor.setText ({}, false);
    searchEditor.setVisible (false);
    searchEditor.setCaretVisible (false);
    searchButton.setVisible (true);

    for (int kind = formFilterKind; kind <= characterFilterKind; ++kind)
    {
        // Every kind in the range must have a button, because the result of filterButton is used
        // here without a null check.
        filterValue (kind).clear();
        filterButton (kind)->setButtonText (filterPrefixes[kind] + juce::String ("ALL"));
    }

    resetFavoritesFilter();
    updateBrowserFilter();
    // Focus is given away last, after the editor has been hidden and the cards refreshed.
    searchEditor.giveAwayKeyboardFocus();
}

//==============================================================================
bool FenzoUiPrototype::presentationMatches (size_t index, const juce::String& query) const
{
    const auto& p = presentations[index];

    // The query must already be trimmed and lower-cased, as updateBrowserFilter supplies it. The
    // text searched is title, short title and descriptors joined by spaces, so a query can also
    // match across the join between two fields.
    if (query.isNotEmpty() && ! (p.title + " " + p.shortTitle + " " + p.descriptors).toLowerCase().contains (query))
        return false;

    if (formFilter.isNotEmpty() && formFilter != normaliseFilterValue (p.form))
        return false;

    if (sizeFilter.isNotEmpty() && sizeFilter != sizeValueOf (p))
        return false;

    if (! characterMatches (p, characterFilter))
        return false;

    // A card whose index lies beyond favoriteFlags counts as not a favourite.
    return ! favoritesOnly || (index < favoriteFlags.size() && favoriteFlags[index]);
}

void FenzoUiPrototype::updateBrowserFilter()
{
    for (int kind = formFilterKind; kind <= characterFilterKind; ++kind)
    {
        auto& filter = filterValue (kind);

        // Clears a filter whose value is no longer offered, for example a form that only a removed
        // card supplied, before any card is tested.
        if (filter.isNotEmpty() && ! filterValues (kind).contains (filter))
            filter.clear();

        const auto text = filterPrefixes[kind] + (filter.isEmpty() ? juce::String ("ALL") : filter);
        filterButton (kind)->setButtonText (text);
        // The title is set along with the text so the accessible name follows the shown value.
        filterButton (kind)->setTitle (text);
    }

    const auto query = searchEditor.getText().trim().toLowerCase();
    auto anyVisible = false, anyNavigable = false, anyFilteredOut = false;

    // Only indices covered by both presentations and cards are visited.
    for (size_t i = 0; i < presentations.size() && i < cards.size(); ++i)
    {
        const auto& p = presentations[i];
        const auto matches = presentationMatches (i, query);
        const auto installed = p.libraryStatus == FenzoLibraryStatus::installed;

        auto inView = true;

        // The downloads view shows packs that have a space id or are not installed. Otherwise,
        // with the download browser on, only installed spaces and missing saved spaces are in
        // view; with it off, every card is in view.
        if (isDownloadsView())
            inView = p.spaceId.isNotEmpty() || ! installed;
        else if (downloadBrowserEnabled)
            inView = installed || p.missingSavedSpace;

        const auto visible = matches && inView;

        auto& card = *cards[i];
        card.updateDownloadButton();
        card.setVisible (visible);

        if (i < favoriteButtons.size())
            favoriteButtons[i]->setVisible (visible && isPlayable (p));

        anyVisible = anyVisible || visible;
        // Counts only cards that are in view but hidden by the search or filters; this decides
        // whether the clear-filters button is offered.
        anyFilteredOut = anyFilteredOut || (inView && ! matches);
        // Uses the same rule navigateSpaces applies to pick its candidates, so the previous and
        // next buttons are enabled only when navigation can move.
        anyNavigable = anyNavigable || (visible && p.selectable && ! p.missingSavedSpace);
    }

    previousSpaceButton.setEnabled (anyNavigable);
    nextSpaceButton.setEnabled (anyNavigable);
    updateEmptyState (anyVisible, anyFilteredOut);

    // Layout is redone because the set of visible cards has changed.
    resized();
    requestRepaint();
}

// Both the label and the clear button are hidden whenever any card is visible.
void FenzoUiPrototype::updateEmptyState (bool anyVisible, bool anyFilteredOut)
{
    emptyLabel.setVisible (! anyVisible);
    clearFiltersButton.setVisible (! anyVisible && anyFilteredOut);

    if (anyVisible)
        return;

    // Clearing the filters helps only when they hide something; an empty view says so instead.
    if (anyFilteredOut)
    {
        emptyLabel.setText ("NO SPACES MATCH\nCLEAR SEARCH OR FILTERS", juce::dontSendNotification);
        emptyLabel.setTitle ("No spaces match");
        emptyLabel.setDescription ("No Library space matches the current search and filters.");
    }
    else
    {
        emptyLabel.setText (isDownloadsView() ? "NO SPACES TO DOWNLOAD" : "NO SPACES TO SHOW", juce::dontSendNotification);
        emptyLabel.setTitle ("No spaces");
        emptyLabel.setDescription ("This view has no spaces to show.");
    }
}

//==============================================================================
void FenzoUiPrototype::setInstalledSpaces (const std::vector<FenzoSpacePresentation>& spaces)
{
    // Built-in spaces from the model always come first. An extra space is added only if its id is
    // above 5 and not already present, so among duplicates the first one wins.
    auto next = FenzoUiModel::spaces();

    for (const auto& space : spaces)
        if (space.id > 5 && std::none_of (next.begin(), next.end(), [&space] (const auto& p) { return p.id == space.id; }))
            next.push_back (space);

    // The same cards in the same order keep their components: a click in progress stays with them.
    if (cards.size() == presentations.size() && sameCards (presentations, next))
    {
        updatePresentationsInPlace (std::move (next));
        return;
    }

    // Favourites are recorded by id before the vector is replaced, because the flags are kept by
    // index.
    std::vector<FenzoSpaceId> favoriteIds;

    for (size_t i = 0; i < presentations.size() && i < favoriteFlags.size(); ++i)
        if (favoriteFlags[i])
            favoriteIds.push_back (presentations[i].id);

    presentations = std::move (next);

    // A preview survives only in the downloads view and only if some new presentation still
    // matches its space id, pack version and manifest hash.
    if (previewRequest.has_value()
        && ! (isDownloadsView()
              && std::any_of (presentations.begin(), presentations.end(),
                              [this] (const FenzoSpacePresentation& p) { return previewMatches (p); })))
        previewRequest.reset();

    favoriteFlags.clear();

    // Rebuilt to one flag per new presentation in its new order; favourites whose id is gone are
    // dropped.
    for (const auto& p : presentations)
        favoriteFlags.push_back (std::find (favoriteIds.begin(), favoriteIds.end(), p.id) != favoriteIds.end());

    rebuildSpaceComponents();
    updateBrowserFilter();
}

void FenzoUiPrototype::setDownloadBrowserEnabled (bool enabled)
{
    downloadBrowserEnabled = enabled;
    downloadsButton.setVisible (enabled);

    // Turning the browser off also leaves the downloads view and drops any preview.
    if (! enabled)
    {
        downloadsOnly = false;
        downloadsButton.setToggleState (false, juce::dontSendNotification);
        previewRequest.reset();
    }

    updateBrowserFilter();
}

void FenzoUiPrototype::setDownloadsOnly (bool on)
{
    // The downloads view can only be on while the download browser is enabled.
    downloadsOnly = on && downloadBrowserEnabled;

    if (! downloadsOnly)
        previewRequest.reset();

    downloadsButton.setToggleState (downloadsOnly, juce::dontSendNotification);
    resetFavoritesFilter();
    // clearBrowserFilters also resets favourites and finishes with updateBrowserFilter, so the
    // view is fully refreshed here.
    clearBrowserFilters();
}

// Returns to the list while keeping the current search and filters, unlike setDownloadsOnly.
void FenzoUiPrototype::listClicked()
{
    downloadsOnly = false;
    previewRequest.reset();
    downloadsButton.setToggleState (false, juce::dontSendNotification);
    resetFavoritesFilter();
    updateBrowserFilter();
}

bool FenzoUiPrototype::previewMatches (const FenzoSpacePresentation& p) const noexcept
{
    // All three fields must equal the request's, so a different pack version of the same space
    // does not match.
    return previewRequest.has_value()
        && p.spaceId == previewRequest->spaceId
        && p.packVersion == previewRequest->packVersion
        && p.manifestSha256 == previewRequest->manifestSha256;
}

void FenzoUiPrototype::previewDownloadSpace (int index)
{
    // Previews only in the downloads view, for an index in range, and only for cards that carry a
    // space id.
    if (! isDownloadsView() || index < 0 || index >= (int) presentations.size())
        return;

    const auto& p = presentations[(size_t) index];

    if (p.spaceId.isEmpty())
        return;

    previewRequest = FenzoLibraryContentRequest { FenzoLibraryContentAction::download, p.spaceId,
                                                  p.packVersion, p.manifestSha256 };
    requestRepaint();

    // Each card is repainted as well as the surface, so the previewed card can show its state.
    for (auto& card : cards)
        card->repaint();
}

// The pointer points into presentations and is valid only until that vector is next replaced.
const FenzoSpacePresentation* FenzoUiPrototype::downloadPreviewPresentation() const
{
    if (! isDownloadsView() || ! previewRequest.has_value())
        return nullptr;

    for (const auto& p : presentations)
        if (previewMatches (p))
            return &p;

    return nullptr;
}

//==============================================================================
FenzoSpaceId FenzoUiPrototype::navigationOrigin() const noexcept
{
    // In local mode the queued request, if any, counts ahead of the target. In external mode the
    // order is the pending target, then the missing space while a download is required, then the
    // locally chosen pending space.
    if (! externalControlMode)
        return model.hasQueuedRequest ? model.queuedSpace : model.targetSpace;

    if (externalPending)
        return externalTargetSpace;

    if (downloadRequired && missingSpace.has_value())
        return *missingSpace;

    return externalPendingSpace;
}

bool FenzoUiPrototype::navigateSpaces (int direction)
{
    // Candidates follow card order and use the same rule as the navigation buttons.
    std::vector<FenzoSpaceId> candidates;

    for (size_t i = 0; i < presentations.size() && i < cards.size(); ++i)
    {
        const auto& p = presentations[i];

        if (cards[i]->isVisible() && p.selectable && ! p.missingSavedSpace)
            candidates.push_back (p.id);
    }

    if (candidates.empty())
        return false;

    const auto count = (int) candidates.size();
    const auto origin = std::find (candidates.begin(), candidates.end(), navigationOrigin());
    int position;

    // Wraps around the ends: with 4 candidates and the origin at index 3, forward gives (3 + 1 +
    // 4) % 4 = 0, and backward from 0 gives 3. A direction of 0 counts as forward.
    if (origin != candidates.end())
        position = ((int) (origin - candidates.begin()) + (direction < 0 ? -1 : 1) + count) % count;
    else
        position = direction < 0 ? count - 1 : 0;

    selectSpace (candidates[(size_t) position]);
    return true;
}

void FenzoUiPrototype::selectSpace (FenzoSpaceId id)
{
    if (externalControlMode)
    {
        // The cards show the choice at once; the processor confirms it through the next poll.
        externalPendingSpace = id;

        if (spaceSelectionCallback)
            spaceSelectionCallback (id);

        requestRepaint();
        return;
    }

    // Repaints only when the model accepts the request.
    if (model.requestSpace (id))
        requestRepaint();
}

} // namespace rfenzo::ui
