#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace dvn::updates
{
/** The running build as the release choice sees it. A plain value. */
struct Client
{
    juce::int64 sequence = 0;       /**< this build's release sequence; a release is newer when greater */
    int osVersion = -1;             /**< major * 10000 + minor * 100 + patch, -1 when unknown */
    juce::String architecture;      /**< "arm64" or "x86_64" */
    juce::String format;            /**< "VST3", "AU", "AAX", "Standalone", or empty for any other wrapper */
};

/** One published entry of the release feed. A plain value. */
struct Release
{
    juce::int64 sequence = 0;           /**< 1..2147483647, unique within its feed */
    juce::String versionLabel;          /**< the version text the user sees, 1..80 bytes */
    juce::String channel;               /**< "stable" or "beta" */
    int minimumMacOS = 0;               /**< lowest supported macOS in osVersion form, at least 110000 */
    juce::StringArray architectures;    /**< not empty */
    juce::StringArray formats;          /**< not empty */

    bool operator== (const Release&) const = default;
};

/** The shared per-product settings and timestamps the release choice reads.
    Times are whole seconds since the epoch, 0 meaning never.
*/
struct Preferences
{
    static constexpr int maximumSkipped = 128;

    bool automatic = true;                  /**< check automatically and offer what is found */
    bool beta = true;                       /**< beta releases may be offered */
    juce::int64 lastAttempt = 0;            /**< when a fetch was last started */
    juce::int64 fetchedAt = 0;              /**< when the stored feed was fetched (0: no valid feed) */
    juce::int64 shownAt = 0;                /**< when a release was last presented */
    juce::int64 snoozeUntil = 0;            /**< no automatic offer before this time */
    std::vector<juce::int64> skipped;       /**< skipped release sequences, oldest first */
};
} // namespace dvn::updates
