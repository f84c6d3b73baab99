/*
 * Builds the settings menu and the per-card library menu, shows both asynchronously, and turns the
 * chosen item into a call to one of the editor's callbacks. Library requests from the menu and
 * from dispatchLibraryContentAction all pass through dispatchLibraryContentRequest. That function
 * refuses a request when no callback is set, or when a download, download-and-load or repair does
 * not carry a full pack identity. Each menu result lambda holds a SafePointer, so a result that
 * arrives after the editor is gone is dropped. The result handlers re-check flags that may have
 * changed while the menu was open.
 */
#include "editor/FenzoUiPrototype.h"

#include <algorithm>

namespace rfenzo::ui
{

namespace
{
    // Menu item IDs double as the result passed to the async callback; 0 is reserved for a
    // dismissed menu, so none of them is 0.
    enum SettingsItem { reduceMotionItem = 1, resetSpaceItem = 4, preserveTailsItem = 6 };

    // These are numbered 1 to 6 in order. inactiveItem is only ever added disabled, so it cannot
    // come back as a chosen result.
    enum LibraryItem { downloadItem = 1, downloadAndLoadItem, cancelItem, retryItem, repairItem, inactiveItem };

    /** Download, Download & Load and repair fetch a pack: they must name exactly one. */
    bool namesWholePack (const FenzoLibraryContentRequest& request) noexcept
    {
        // A pack version of 0 counts as unset, as do an empty id or an empty checksum string.
        return request.spaceId.isNotEmpty() && request.packVersion != 0 && request.manifestSha256.isNotEmpty();
    }

    // Cancel and retry are left out, so they pass dispatch without a full pack identity.
    bool fetchesPack (FenzoLibraryContentAction action) noexcept
    {
        return action == FenzoLibraryContentAction::download
            || action == FenzoLibraryContentAction::downloadAndLoad
            || action == FenzoLibraryContentAction::repair;
    }

    // All three identity fields must match; the same space at another version counts as a
    // different pack.
    bool samePack (const FenzoSpacePresentation& p, const FenzoLibraryContentRequest& request) noexcept
    {
        return p.spaceId == request.spaceId && p.packVersion == request.packVersion
            && p.manifestSha256 == request.manifestSha256;
    }
} // namespace

//==============================================================================
bool FenzoUiPrototype::dispatchLibraryContentRequest (const FenzoLibraryContentRequest& request)
{
    // Returns true only when the request was handed to the callback; a refusal gives no other
    // feedback.
    if (! libraryContentActionCallback)
        return false;

    if (fetchesPack (request.action) && ! namesWholePack (request))
        return false;

    libraryContentActionCallback (request);
    return true;
}

bool FenzoUiPrototype::dispatchLibraryContentAction (int index, FenzoLibraryContentAction action)
{
    if (index < 0 || index >= (int) presentations.size())
        return false;

    const auto& p = presentations[(size_t) index];

    // Coming-soon spaces, and unavailable ones that cannot be repaired, take no library action
    // from this path.
    if (p.libraryStatus == FenzoLibraryStatus::comingSoon
        || (p.libraryStatus == FenzoLibraryStatus::unavailable && ! p.repairable))
        return false;

    // The request is built from the card's presentation and still goes through the pack check.
    return dispatchLibraryContentRequest ({ action, p.spaceId, p.packVersion, p.manifestSha256 });
}

//==============================================================================
void FenzoUiPrototype::showSettings()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (macroLookAndFeel.get());
    menu.addSectionHeader ("R-FENZO / SPACE SETTINGS");
    // The tick mirrors the local reduceMotion flag.
    menu.addItem (reduceMotionItem, "Reduce transition animation", true, reduceMotion);
    // Greyed out when no callback is set, since the result handler then does nothing for this
    // item.
    menu.addItem (preserveTailsItem, "Preserve reverb tails when changing spaces",
                  preserveTailsCallback != nullptr, preserveTails);
    menu.addSeparator();
    // Greyed out when there is no callback or when a download is required; it is never ticked.
    menu.addItem (resetSpaceItem, "Restore this space's authored settings",
                  resetSpaceCallback != nullptr && ! downloadRequired, false);
    menu.addSeparator();

    const auto options = juce::PopupMenu::Options().withTargetComponent (&settingsButton)
                                                   .withParentComponent (this)
                                                   .withMinimumNumColumns (1)
                                                   .withMaximumNumColumns (1)
                                                   .withStandardItemHeight (menuItemHeight());

    // The call returns at once and the lambda runs later; the SafePointer becomes null if this
    // component is deleted first.
    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<FenzoUiPrototype> (this)] (int result)
    {
        if (safeThis != nullptr)
            safeThis->handleSettingsResult (result);
    });
}

void FenzoUiPrototype::handleSettingsResult (int result)
{
    switch (result)
    {
        case reduceMotionItem:
            if (reduceMotionCallback)
            {
                // The tick follows the processor's confirmed value at the next poll.
                reduceMotionCallback (! reduceMotion);
            }
            else
            {
                // Without a callback the flag is kept locally, so it is toggled here and the
                // editor repaints.
                reduceMotion = ! reduceMotion;
                requestRepaint();
            }
            break;

        case preserveTailsItem:
            // The local flag is left untouched; only the callback is told.
            if (preserveTailsCallback)
                preserveTailsCallback (! preserveTails);
            break;

        case resetSpaceItem:
            // The flag may have turned on while the menu was open.
            if (resetSpaceCallback && ! downloadRequired)
                resetSpaceCallback();
            break;

        default:
            break;
    }
}

//==============================================================================
void FenzoUiPrototype::showLibraryActions (int index)
{
    // The card is the menu's target, so the index must be valid in both vectors.
    if (index < 0 || index >= (int) presentations.size() || index >= (int) cards.size())
        return;

    const auto& p = presentations[(size_t) index];
    // The action here is a placeholder that handleLibraryMenuResult overwrites. The pack identity
    // is copied now, as it stood when the menu opened.
    const FenzoLibraryContentRequest request { FenzoLibraryContentAction::download, p.spaceId,
                                               p.packVersion, p.manifestSha256 };

    juce::PopupMenu menu;
    menu.setLookAndFeel (macroLookAndFeel.get());
    menu.addSectionHeader (p.shortTitle);
    // Set to false for menus that hold only a disabled item, which then need no result handler.
    auto handlesResult = true;
    // What waits on the card's button (another pack's download, a Retry under way) waits here too:
    // the service would refuse it without a word. A running download stays cancellable.
    const auto offered = p.actionEnabled;

    switch (p.libraryStatus)
    {
        case FenzoLibraryStatus::availableToDownload:
        case FenzoLibraryStatus::updateAvailable:
            menu.addItem (downloadItem, "Download", offered);
            menu.addItem (downloadAndLoadItem, "Download & Load", offered);
            break;

        case FenzoLibraryStatus::downloading:
            // Cancel ignores actionEnabled, so a running download can always be stopped from here.
            menu.addItem (cancelItem, "Cancel download");
            break;

        case FenzoLibraryStatus::unavailable:
            if (p.repairable)
            {
                menu.addItem (repairItem, "Repair", offered);
            }
            else
            {
                menu.addItem (inactiveItem, "Not available", false);
                handlesResult = false;
            }
            break;

        case FenzoLibraryStatus::notConfigured:
        case FenzoLibraryStatus::needsAttention:
            menu.addItem (retryItem, "Retry", offered);
            break;

        case FenzoLibraryStatus::comingSoon:
            menu.addItem (inactiveItem, "Coming soon", false);
            handlesResult = false;
            break;

        case FenzoLibraryStatus::installed:
        default:
            // Installed spaces, and any status not listed above, get no menu at all.
            return;
    }

    const auto options = juce::PopupMenu::Options().withTargetComponent (cards[(size_t) index].get())
                                                   .withParentComponent (this)
                                                   .withMinimumNumColumns (1)
                                                   .withMaximumNumColumns (1)
                                                   .withStandardItemHeight (menuItemHeight());

    if (! handlesResult)
    {
        // Nothing in these menus can be chosen, so no callback is attached.
        menu.showMenuAsync (options);
        return;
    }

    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<FenzoUiPrototype> (this), request] (int result)
    {
        if (safeThis != nullptr)
            safeThis->handleLibraryMenuResult (result, request);
    });
}

void FenzoUiPrototype::handleLibraryMenuResult (int result, FenzoLibraryContentRequest request)
{
    switch (result)
    {
        case downloadItem:        request.action = FenzoLibraryContentAction::download; break;
        case downloadAndLoadItem: request.action = FenzoLibraryContentAction::downloadAndLoad; break;
        case cancelItem:          request.action = FenzoLibraryContentAction::cancel; break;
        case retryItem:           request.action = FenzoLibraryContentAction::retry; break;
        case repairItem:          request.action = FenzoLibraryContentAction::repair; break;
        // This case covers a dismissed menu (0) and any other ID.
        default:                  return;
    }

    // The card may have been installed or replaced while the menu was open.
    if (request.action == FenzoLibraryContentAction::repair && ! isStillRepairable (request))
        return;

    // The result is ignored, so a refused request simply does nothing.
    dispatchLibraryContentRequest (request);
}

// True when some presentation still names the same pack and is unavailable but repairable. A card
// that has since been installed, or switched to another pack, fails this test.
bool FenzoUiPrototype::isStillRepairable (const FenzoLibraryContentRequest& request) const
{
    return std::any_of (presentations.begin(), presentations.end(), [&request] (const FenzoSpacePresentation& p)
    {
        return samePack (p, request) && p.libraryStatus == FenzoLibraryStatus::unavailable && p.repairable;
    });
}

} // namespace rfenzo::ui
