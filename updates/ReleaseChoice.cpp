/*
 * Picks the release to offer. A stale feed yields nothing. An unforced choice also needs an offer
 * to be due. Among the releases that pass the sequence, OS, architecture, format, channel and skip
 * tests, the highest sequence wins, whatever its place in the feed.
 */
#include "updates/ReleaseChoice.h"

#include <algorithm>

namespace dvn::updates
{
namespace
{
constexpr juce::int64 largestSequence = 2147483647;

// Times come from a file anyone may edit: compare against now minus a span rather than
// subtracting a stored time from now, which could overflow.
bool isOfferDue (const Preferences& preferences, juce::int64 now) noexcept
{
    // Example: now 1000000, shownAt 800000. Since 800000 > 1000000 - 259200 = 740800, nothing is
    // due. A shownAt later than now is never quiet long enough.
    const bool quietLongEnough = preferences.shownAt == 0
                              || (preferences.shownAt <= now && preferences.shownAt <= now - feedFreshSeconds);

    return preferences.automatic && now >= preferences.snoozeUntil && quietLongEnough;
}

bool isCandidate (const Release& release, const Client& client, const Preferences& preferences, bool forced)
{
    // Sequences above the int32 range are refused, as are releases no newer than the running
    // build.
    if (release.sequence > largestSequence || release.sequence <= client.sequence)
        return false;

    if (client.osVersion < 0 || client.osVersion < release.minimumMacOS)
        return false;

    // A client with an empty format never matches, even if the release lists formats.
    if (! release.architectures.contains (client.architecture) || ! release.formats.contains (client.format)
        || client.format.isEmpty())
        return false;

    if (release.channel != "stable" && ! (release.channel == "beta" && preferences.beta))
        return false;

    const auto& skipped = preferences.skipped;
    return forced || std::find (skipped.begin(), skipped.end(), release.sequence) == skipped.end();
}
} // namespace

bool isFeedFresh (juce::int64 fetchedAt, juce::int64 now) noexcept
{
    // Feeds never fetched (0) or fetched after now are stale. A feed fetched exactly 259200
    // seconds ago is already stale.
    return fetchedAt >= 1 && now >= fetchedAt && fetchedAt > now - feedFreshSeconds;
}

std::optional<Release> select (const std::vector<Release>& releases,
                               const Client& client,
                               const Preferences& preferences,
                               juce::int64 now,
                               bool forced)
{
    if (! isFeedFresh (preferences.fetchedAt, now) || (! forced && ! isOfferDue (preferences, now)))
        return std::nullopt;

    std::optional<Release> chosen;

    for (const auto& release : releases)
        if (isCandidate (release, client, preferences, forced) && (! chosen.has_value() || release.sequence > chosen->sequence))
            chosen = release;

    return chosen;
}
} // namespace dvn::updates
