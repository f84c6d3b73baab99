#pragma once

#include "updates/UpdateRecords.h"

#include <optional>
#include <vector>

namespace dvn::updates
{
/** Seconds a fetched feed stays fresh, and the least time between two automatic offers. */
constexpr juce::int64 feedFreshSeconds = 259200;

/** True when a feed fetched at fetchedAt may still be used at now (fetched, not in the future,
    less than three days old).
*/
bool isFeedFresh (juce::int64 fetchedAt, juce::int64 now) noexcept;

/** Chooses the release the running build should offer, if any: the newest compatible release
    of a fresh feed. Unless forced, an offer must also be due (automatic checks on, not snoozed,
    nothing presented in the last three days) and skipped releases are left out. Pure.

    @param releases     a parsed feed, in feed order
    @param forced       the user asked (ignores automatic, snoozeUntil, shownAt and skipped)
*/
std::optional<Release> select (const std::vector<Release>& releases,
                               const Client& client,
                               const Preferences& preferences,
                               juce::int64 now,
                               bool forced);
} // namespace dvn::updates
