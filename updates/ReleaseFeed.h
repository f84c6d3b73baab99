#pragma once

#include "updates/UpdateRecords.h"

#include <optional>
#include <vector>

namespace dvn::updates
{
/** The largest feed accepted, in UTF-8 bytes. */
constexpr int maximumFeedBytes = 65536;

/** The most entries a feed may list. */
constexpr int maximumFeedReleases = 64;

/** Reads a version of one to three dot-separated numbers of at most two digits each as
    major * 10000 + minor * 100 + patch (missing parts count 0); anything else gives -1.
    "14.2.1" gives 140201; "", "14.", "1.2.3.4", "100" and "14.a" give -1. Pure.
*/
int osVersion (const juce::String& versionText);

/** The operating system's version as this build reports it: osVersion of the text after the
    last space of the system's name (on Linux that text is no version, so -1).
*/
int runningOsVersion();

/** Parses a release feed strictly: the whole feed is refused (nothing returned) as soon as any
    rule fails, never partly accepted. The result lists the published entries in feed order; a
    valid feed without entries gives an empty list. Pure; callable from any thread.

    @param feedText   the feed as fetched (at most maximumFeedBytes in UTF-8)
    @param productId  the product the feed must name, compared case-sensitively
*/
std::optional<std::vector<Release>> parseFeed (const juce::String& feedText, const juce::String& productId);
} // namespace dvn::updates
