#pragma once

#include "editor/FenzoBrowserRecords.h"
#include "editor/FenzoDownloadPreviews.h"
#include "library/FenzoContentIpcProtocol.h"
#include "library/FenzoInstalledSpaceCatalog.h"

#include <optional>
#include <vector>

namespace rfenzo::ui
{
/** The saved installed space a restored state waits for, as the library cards need it. */
struct MissingSavedSpace
{
    juce::String spaceId, title, shortTitle, descriptors;
    std::uint32_t packVersion = 0;
    juce::String manifestSha256;
};

/** The cards the editor shows after the six built-ins, and which of them stands for the missing
    saved space. */
struct LibraryPresentations
{
    std::vector<FenzoSpacePresentation> cards;
    std::optional<FenzoSpaceId> missingSpaceCard;
};

/** What the editor knows of the user's last Retry of the library: whether the service is still
    working on it, and when it was asked for (none before the first). */
struct LibraryRetryState
{
    bool retrying = false;
    std::optional<juce::Time> lastAttempt;
};

/** The lines of the missing saved space's card and of a downloadable card while the service
    downloads or repairs another pack (also one kept while it starts up or refreshes its catalog),
    whose end their action waits for: the service takes one pack at a time and would refuse a
    click without a word. */
inline constexpr const char* anotherDownloadInProgressMessage = "Another Space download is in progress; repair once it has finished.";
inline constexpr const char* anotherDownloadBeforeThisMessage = "Another Space download is in progress; download once it has finished.";

/** The library cards, numbered on from 6 by list position: one card per installed pack in catalog
    order, the missing saved space (its Repair waits while the service works on another pack),
    then one card per remote catalog pack not installed in exactly
    that version (decorated with its matching download preview; its Download, like the Repair, is
    offered during a catalog refresh or recovery, which keep it), or, without a remote catalog while
    the service cannot be reached or failed, or while a Retry runs, one status card: its line says
    why (or, after a Retry that failed again, that the library is still unavailable and since when)
    and its Retry button shows the running Retry. Message thread. Previews are asked
    for only when a remote card is built; an installed card's picture comes from `artwork` (none
    when it is empty), which the editor answers from its artwork cache.
*/
LibraryPresentations buildLibraryPresentations (const FenzoInstalledSpaceCatalogSnapshot& installed,
                                                const std::optional<MissingSavedSpace>& missing,
                                                const FenzoContentClientSnapshot& client,
                                                const std::function<const std::vector<DownloadPreview>&()>& previews,
                                                const std::function<juce::Image (const FenzoSpacePackManifest&)>& artwork = {},
                                                const LibraryRetryState& retry = {});

/** Whether the service is working on something (a refresh, a download, a verification or an
    installation). */
bool isContentServiceBusy (FenzoSpaceContentPhase phase) noexcept;

/** Keys that change whenever what the cards show of these sources changes. */
juce::String missingSpaceKey (const std::optional<MissingSavedSpace>& missing);
juce::String contentStatusKey (const FenzoContentClientSnapshot& client);

/** The identity of an installation: the status's pack and request. */
juce::String installedStatusKey (const FenzoSpaceContentStatus& status);

/** The acoustic description an installed pack of this space id shows, or empty. */
juce::String builtInPackDescription (const juce::String& spaceId);
} // namespace rfenzo::ui
