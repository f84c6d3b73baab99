/*
 * Builds one card button and one favourite toggle for each entry of the presentations list, and
 * keeps them current. Both are children of cardContainer and share the list's position as their
 * index. rebuildSpaceComponents recreates them all. updatePresentationsInPlace refreshes only the
 * positions whose presentation changed, then either reruns the browser filter or repaints the hero
 * and header. Each card turns its library status into an action button whose click sends a
 * FenzoLibraryContentRequest through the owner. A click on the card itself previews a pack, opens
 * library actions, selects the space or flags it missing. favoriteFlags holds the favourite state
 * by position and becomes true only for playable spaces.
 */
#include "editor/FenzoSurfaceStyle.h"
#include "editor/FenzoUiPrototype.h"

#include <algorithm>

namespace rfenzo::ui
{

namespace
{
    /** The card's action button: its text, whether it may be enabled, the request it sends, and
        whether it is disabled because its work runs (its text must still read at a glance). */
    struct CardAction
    {
        const char* text;
        bool enabled;
        FenzoLibraryContentAction action;
        bool busy = false;
    };

    // Turns a library status into the button's text, enablement, request kind and busy flag. Any
    // status without its own case falls to a disabled "Installed". The disabled states still carry
    // Action::download only to fill the field.
    CardAction cardActionFor (const FenzoSpacePresentation& p) noexcept
    {
        using Action = FenzoLibraryContentAction;

        switch (p.libraryStatus)
        {
            case FenzoLibraryStatus::availableToDownload:
            case FenzoLibraryStatus::updateAvailable: return { "Download", p.actionEnabled, Action::download };
            // Disabled and marked busy, so the button draws as work in progress rather than as
            // unavailable.
            case FenzoLibraryStatus::downloading:     return { "Downloading...", false, Action::download, true };
            // Repair is offered only when the presentation allows actions and also marks the pack
            // repairable.
            case FenzoLibraryStatus::unavailable:     return { "Repair", p.actionEnabled && p.repairable, Action::repair };
            case FenzoLibraryStatus::notConfigured:   return { "Unavailable", false, Action::download };
            case FenzoLibraryStatus::needsAttention:
                // A status card names no pack: its retry refreshes the library.
                return { p.actionBusy ? "Retrying..." : "Retry", p.actionEnabled && ! p.actionBusy,
                         p.spaceId.isEmpty() ? Action::retry : Action::download, p.actionBusy };
            case FenzoLibraryStatus::comingSoon:      return { "Unavailable", false, Action::download };
            case FenzoLibraryStatus::installed:
            default:                                  return { "Installed", false, Action::download };
        }
    }

    // Marker property set on each favourite button created in rebuildSpaceComponents.
    const juce::Identifier cardCustomChromeProperty { "fenzoCustomChrome" };
} // namespace

//==============================================================================
FenzoUiPrototype::SpaceCardButton::SpaceCardButton (FenzoUiPrototype& ownerIn, int indexIn)
    : juce::Button ("space-" + juce::String (indexIn)), owner (ownerIn), index (indexIn)
{
    setWantsKeyboardFocus (false);
    setAccessible (true);
    actionButton.setWantsKeyboardFocus (false);
    // Texts and the click handler are filled before the child is added. addChildComponent leaves
    // it hidden until updateDownloadButton shows it in the downloads view.
    refreshFromPresentation();
    addChildComponent (actionButton);
}

void FenzoUiPrototype::SpaceCardButton::refreshFromPresentation()
{
    // A card whose index has run past the list keeps whatever texts it had.
    if (index < 0 || index >= (int) owner.presentations.size())
        return;

    const auto& p = owner.presentations[(size_t) index];

    // The service's sentence about this card (why a download failed, why the library is
    // unavailable) shows when the pointer rests on it.
    setTitle (p.title);
    setTooltip (p.statusDetail);
    setDescription (p.libraryStatus == FenzoLibraryStatus::comingSoon
                        ? juce::String ("More spaces are coming soon.")
                        : "Select " + p.title + ". " + p.artworkDescription);

    const auto action = cardActionFor (p);
    const juce::String text (action.text);
    actionButton.setButtonText (text);
    actionButton.setEnabled (action.enabled);
    // The busy flag travels as a component property so drawing code can tell running work from a
    // plain disabled button.
    actionButton.getProperties().set (FenzoUiPrototype::busyButtonProperty, action.busy);
    actionButton.setTitle (text + " " + p.shortTitle);
    actionButton.setDescription (text + " " + p.shortTitle + ". Audio selection stays unchanged.");
    // Like the card, its button tells why when the pointer rests on it.
    actionButton.setTooltip (p.statusDetail);

    // The request holds the version and manifest hash as of this refresh, so a click sends what
    // the card showed. Newer values apply only after the next refresh.
    const FenzoLibraryContentRequest request { action.action, p.spaceId, p.packVersion, p.manifestSha256 };
    // The SafePointer makes a click that arrives after the owner is deleted do nothing.
    actionButton.onClick = [surface = juce::Component::SafePointer<FenzoUiPrototype> (&owner), request]
    {
        if (surface != nullptr)
            surface->dispatchLibraryContentRequest (request);
    };
}

juce::Rectangle<int> FenzoUiPrototype::SpaceCardButton::titleArea() const
{
    const auto s = owner.uiScale();
    const auto cardX = 0.75f * s, cardY = 0.75f * s;
    const auto right = cardX + juce::jmax ((float) getWidth() - 1.5f * s, 0.0f);
    const auto thumbnailWidth = juce::jmin (juce::jmax (right - cardX - 14.0f * s, 0.0f), 80.0f * s);
    const auto x = cardX + 7.0f * s + thumbnailWidth + 15.0f * s;
    auto end = right - 16.0f * s;

    // The favourite's button lies over the card's top-right corner: the title ends before it.
    if ((size_t) index < owner.favoriteButtons.size())
        if (const auto* favorite = owner.favoriteButtons[(size_t) index].get(); favorite != nullptr && favorite->isVisible())
            end = juce::jmin (end, (float) (favorite->getX() - getX()));

    return { juce::roundToInt (x), juce::roundToInt (cardY + 10.0f * s),
             juce::jmax (0, juce::roundToInt (end - x)), scaledPixels (37.0f, s) };
}

// Only the downloads view shows the action button: for a card naming a pack, or for the library
// status card. The description also switches between Preview and Select.
void FenzoUiPrototype::SpaceCardButton::updateDownloadButton()
{
    if (index < 0 || index >= (int) owner.presentations.size())
        return;

    const auto& p = owner.presentations[(size_t) index];

    if (owner.isDownloadsView())
    {
        actionButton.setVisible (p.spaceId.isNotEmpty() || isLibraryStatusCard (p));
        setDescription ("Preview " + p.title + ". " + p.artworkDescription);
        return;
    }

    actionButton.setVisible (false);
    setDescription ("Select " + p.title + ". " + p.artworkDescription);
}

// The popup check runs first, so such a click never reaches the Button's own press handling.
void FenzoUiPrototype::SpaceCardButton::mouseDown (const juce::MouseEvent& event)
{
    // With the download browser, a popup-menu click opens the card's library menu instead of pressing it.
    // Control-click counts as one on every platform, not only where the framework says so.
    if (owner.downloadBrowserEnabled && (event.mods.isPopupMenu() || event.mods.isCtrlDown()))
    {
        owner.showLibraryActions (index);
        return;
    }

    juce::Button::mouseDown (event);
}

void FenzoUiPrototype::SpaceCardButton::resized()
{
    // The action button keeps a fixed place scaled from the bottom-left. At scale 1.5 it sits 153
    // px in and 39 px above the bottom, at 168 × 30.
    const auto s = owner.uiScale();
    actionButton.setBounds (juce::roundToInt (102.0f * s), juce::roundToInt ((float) getHeight() - 26.0f * s),
                            juce::roundToInt (112.0f * s), juce::roundToInt (20.0f * s));
}

void FenzoUiPrototype::SpaceCardButton::clicked()
{
    if (index < 0 || index >= (int) owner.presentations.size())
        return;

    const auto& p = owner.presentations[(size_t) index];

    // The order of checks decides the outcome. In the downloads view, a card with a pack always
    // previews, even when not installed. Otherwise any non-installed card opens its library
    // actions, and only an installed, selectable, present space is selected.
    if (owner.isDownloadsView() && p.spaceId.isNotEmpty())
    {
        owner.previewDownloadSpace (index);
    }
    else if (p.libraryStatus != FenzoLibraryStatus::installed)
    {
        owner.showLibraryActions (index);
    }
    else if (p.selectable && ! p.missingSavedSpace)
    {
        owner.selectSpace (p.id);
    }
    else
    {
        // The saved space is not here: mark it and let the editor refresh the library.
        owner.missingSpace = p.id;

        // The callback is optional. The mark and repaint happen whether or not it is set.
        if (owner.spaceDownloadCallback)
            owner.spaceDownloadCallback();

        owner.requestRepaint();
    }
}

//==============================================================================
void FenzoUiPrototype::rebuildSpaceComponents()
{
    // The look-and-feel is detached before the buttons are destroyed, so none is left pointing at
    // macroLookAndFeel.
    for (auto& button : favoriteButtons)
    {
        button->setLookAndFeel (nullptr);
        cardContainer.removeChildComponent (button.get());
    }

    for (auto& card : cards)
        cardContainer.removeChildComponent (card.get());

    favoriteButtons.clear();
    cards.clear();
    favoriteButtons.reserve (presentations.size());
    cards.reserve (presentations.size());
    // resize keeps existing flags by position: new positions start false, and positions past the
    // new end are dropped.
    favoriteFlags.resize (presentations.size(), false);

    for (size_t i = 0; i < presentations.size(); ++i)
    {
        const auto& p = presentations[i];
        const auto index = (int) i;

        auto card = std::make_unique<SpaceCardButton> (*this, index);
        cardContainer.addAndMakeVisible (*card);
        cards.push_back (std::move (card));

        auto favorite = std::make_unique<juce::TextButton>();
        favorite->setClickingTogglesState (true);
        // dontSendNotification stops the restored state from firing onStateChange or onClick while
        // building.
        favorite->setToggleState (favoriteFlags[i], juce::dontSendNotification);
        favorite->setLookAndFeel (macroLookAndFeel.get());
        favorite->setWantsKeyboardFocus (false);
        favorite->getProperties().set (cardCustomChromeProperty, true);
        favorite->setDescription ("Add or remove this local space from the favorites filter.");

        // The card draws the favourite's star.
        favorite->onStateChange = [this, i] { if (i < cards.size()) cards[i]->repaint(); };
        favorite->onClick = [this, index] { toggleFavorite (index); };

        // Added hidden. titleArea narrows the title only while a favourite is visible.
        cardContainer.addChildComponent (*favorite);
        favoriteButtons.push_back (std::move (favorite));
        syncFavoriteButtonTexts (i);
    }
}

void FenzoUiPrototype::syncFavoriteButtonTexts (size_t index)
{
    if (index >= favoriteButtons.size() || index >= presentations.size())
        return;

    const auto& p = presentations[index];
    auto& favorite = *favoriteButtons[index];
    favorite.setTitle ("Favorite " + p.title);
    favorite.setTooltip ("Add or remove " + p.shortTitle + " from favorites.");
    // syncFavoriteButtonState then sets the title again from the flag, so the saved or not-saved
    // title is the one that remains.
    syncFavoriteButtonState ((int) index);
}

bool FenzoUiPrototype::isLibraryStatusCard (const FenzoSpacePresentation& p) noexcept
{
    // A card with no pack id and needing attention stands for the library as a whole, not a space.
    return p.spaceId.isEmpty() && p.libraryStatus == FenzoLibraryStatus::needsAttention;
}

bool FenzoUiPrototype::isPlayable (const FenzoSpacePresentation& p) noexcept
{
    return p.libraryStatus == FenzoLibraryStatus::installed && p.selectable && ! p.missingSavedSpace;
}

/** Same cards: every position names the same space id and the same pack. */
bool FenzoUiPrototype::sameCards (const std::vector<FenzoSpacePresentation>& a, const std::vector<FenzoSpacePresentation>& b)
{
    // The four-iterator std::equal returns false when the sizes differ. Titles, status and artwork
    // are not compared, so text or progress changes still count as the same cards.
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const auto& x, const auto& y)
    {
        return x.id == y.id && x.spaceId == y.spaceId && x.packVersion == y.packVersion
            && x.manifestSha256 == y.manifestSha256 && x.missingSavedSpace == y.missingSavedSpace;
    });
}

namespace
{
    /** Whether a change decides which cards, stars or filter choices show. */
    bool changesBrowser (const FenzoSpacePresentation& a, const FenzoSpacePresentation& b)
    {
        // Status and selectability count because they decide playability and so which favourites
        // and filters apply.
        return a.title != b.title || a.shortTitle != b.shortTitle || a.descriptors != b.descriptors || a.form != b.form
            || a.size != b.size || a.character != b.character || a.characters != b.characters
            || a.libraryStatus != b.libraryStatus || a.selectable != b.selectable;
    }
} // namespace

// Precondition: next holds at least as many entries as presentations, in the same order, since
// next[i] is read for each current position.
void FenzoUiPrototype::updatePresentationsInPlace (std::vector<FenzoSpacePresentation> next)
{
    auto browserChanged = false, shownChanged = false;
    const auto* preview = downloadPreviewPresentation();
    // The shown id is read before any entry changes, so it names what was on screen before this
    // update.
    const auto shownId = preview != nullptr ? preview->id : displayedSpaceForVisual();

    for (size_t i = 0; i < presentations.size(); ++i)
    {
        if (presentations[i] == next[i])
            continue;

        browserChanged = browserChanged || changesBrowser (presentations[i], next[i]);
        // The hero needs a repaint when a changed entry is the space shown or the one pending.
        shownChanged = shownChanged || presentations[i].id == shownId || presentations[i].id == pendingSpaceForVisual();
        presentations[i] = std::move (next[i]);

        cards[i]->refreshFromPresentation();
        // Runs after refreshFromPresentation, so the Preview or Select description written here
        // replaces the one just set.
        cards[i]->updateDownloadButton();
        syncFavoriteButtonTexts (i);
        cards[i]->repaint();
    }

    // A progress step or a new sentence repaints only its card and, when it shows there, the hero;
    // what may change the visible cards goes through the filter.
    if (browserChanged)
        updateBrowserFilter();
    else if (shownChanged)
        requestRepaintArea (heroArea.getUnion (headerArea));
}

void FenzoUiPrototype::syncFavoriteButtonState (int index)
{
    if (index < 0 || index >= (int) favoriteFlags.size() || index >= (int) favoriteButtons.size())
        return;

    auto& button = *favoriteButtons[(size_t) index];
    const auto& shortTitle = presentations[(size_t) index].shortTitle;

    if (favoriteFlags[(size_t) index])
    {
        button.setButtonText ("FAVORITE ON");
        button.setTitle (shortTitle + " favorite: saved");
        button.setDescription ("Remove this local space from favorites.");
    }
    else
    {
        button.setButtonText ("FAVORITE OFF");
        button.setTitle (shortTitle + " favorite: not saved");
        button.setDescription ("Add this local space to favorites.");
    }
}

// clickingTogglesState has already flipped the button before onClick runs. Here that state is
// either accepted as the new flag or put back silently.
void FenzoUiPrototype::toggleFavorite (int index)
{
    if (index < 0 || index >= (int) favoriteFlags.size() || index >= (int) favoriteButtons.size())
        return;

    // Only a space the user can play can be a favourite; anything else keeps its flag.
    if (! isPlayable (presentations[(size_t) index]))
    {
        favoriteButtons[(size_t) index]->setToggleState (favoriteFlags[(size_t) index], juce::dontSendNotification);
        return;
    }

    const bool favorite = favoriteButtons[(size_t) index]->getToggleState();
    favoriteFlags[(size_t) index] = favorite;
    syncFavoriteButtonState (index);

    if (favoriteStateCallback)
        favoriteStateCallback (presentations[(size_t) index].id, favorite);

    // The flag change reaches the filter, so a favourites-only view updates at once.
    updateBrowserFilter();
}

// Ids not in the list are ignored, and a listed id that is not playable is cleared rather than
// set. Only when some flag changes does the filter rerun.
void FenzoUiPrototype::applyFavoriteSpaces (const std::vector<FenzoSpaceId>& ids)
{
    if (presentations.empty())
        return;

    auto changed = false;

    for (size_t i = 0; i < presentations.size() && i < favoriteFlags.size(); ++i)
    {
        const bool favorite = isPlayable (presentations[i])
                           && std::find (ids.begin(), ids.end(), presentations[i].id) != ids.end();

        if (favorite == favoriteFlags[i])
            continue;

        favoriteFlags[i] = favorite;

        if (i < favoriteButtons.size())
            favoriteButtons[i]->setToggleState (favorite, juce::dontSendNotification);

        syncFavoriteButtonState ((int) i);
        changed = true;
    }

    if (changed)
        updateBrowserFilter();
}

// Linear search that returns the first matching position, or -1.
int FenzoUiPrototype::presentationIndexOf (FenzoSpaceId id) const noexcept
{
    for (size_t i = 0; i < presentations.size(); ++i)
        if (presentations[i].id == id)
            return (int) i;

    return -1;
}

// An id not in the list yields the first entry, so callers need a non-empty list.
const FenzoSpacePresentation& FenzoUiPrototype::presentationFor (FenzoSpaceId id) const noexcept
{
    const auto index = presentationIndexOf (id);
    return presentations[(size_t) juce::jmax (0, index)];
}

} // namespace rfenzo::ui
