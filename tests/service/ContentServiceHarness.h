#pragma once

#include "service/FenzoSpaceContentService.h"
#include "tests/service/LoopbackContentServer.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/RemoteCatalogFixtures.h"

#include <memory>

namespace rfenzo::test
{
/** A content root, a site for the loopback server and services built on them, for the content
    service's tests. The services use the test build's URL policy with the loopback server
    permitted on the port of whichever server was started last.
*/
class ContentServiceHarness
{
public:
    ContentServiceHarness();
    ~ContentServiceHarness();

    /** Starts (or restarts) the loopback server on the site. */
    LoopbackContentServer& startServer (const LoopbackContentServer::Options& options = {});

    /** A configuration that fetches "catalog.json" and "catalog.sig" from the running server. */
    FenzoContentServiceConfig makeConfig() const;

    /** Constructs a service on the content root. */
    std::unique_ptr<FenzoSpaceContentService> makeService (const FenzoContentServiceConfig& config) const;
    std::unique_ptr<FenzoSpaceContentService> makeService() const   { return makeService (makeConfig()); }

    /** Polls until the status is no longer busy (a generous safety limit only) and returns it. */
    static FenzoSpaceContentStatus waitUntilSettled (const FenzoSpaceContentService& service);

    /** Polls until the status shows this message (a generous safety limit only); false when the
        service settled without showing it. */
    static bool waitForMessage (const FenzoSpaceContentService& service, const juce::String& message);

    /** Makes the writer lock unusable for a reason of its own: another account's directory at the
        lock file's name. Only root can plant it; false otherwise (the test then skips). */
    bool blockWriterLockWithAnotherAccountsObject() const;

    /** refreshCatalog, then waitUntilSettled. */
    static FenzoSpaceContentStatus refresh (FenzoSpaceContentService& service);

    /** A signed catalog of this version; distinct publishedAt texts give distinct bytes. */
    static SignedCatalogFixture makeCatalog (juce::uint32 catalogVersion, const juce::String& publishedAt = {});

    /** The catalog version in memory, or 0 without one. */
    static juce::uint32 getCatalogVersion (const FenzoSpaceContentService& service);

    juce::File getContentRoot() const          { return root.getDirectory(); }
    juce::File getCatalogFolder() const        { return root.getChildFile ("Catalog"); }
    juce::File getStagingFolder() const        { return root.getChildFile ("Staging"); }
    juce::File getSite() const                 { return site.getDirectory(); }

    /** Exact bytes of "remote-v1.json" + suffix in the cache. */
    juce::MemoryBlock readCachedCatalog (const juce::String& suffix = {}) const;

    FenzoSpacePackLimits limits;

private:
    FixtureDirectory root { "rfenzo-content-root" };
    FixtureDirectory site { "rfenzo-content-site" };
    std::unique_ptr<LoopbackContentServer> server;
};
} // namespace rfenzo::test

namespace rfenzo
{
/** A status as expectations print it. */
inline std::ostream& operator<< (std::ostream& os, const FenzoSpaceContentStatus& status)
{
    return os << "phase " << (int) status.phase << ", progress " << status.progress << ", \"" << status.message << "\"";
}
} // namespace rfenzo
