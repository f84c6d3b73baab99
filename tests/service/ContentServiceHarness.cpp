/*
 * Builds the content service's test environment from two fixture directories: the content root the
 * services write into, and the site a loopback server publishes. startServer must run before
 * makeConfig for the configuration to carry catalog URLs. makeService then builds services that
 * trust only the fixture signing key and use the shared limits. Static helpers poll a service's
 * status until it leaves the busy phases. The destructor stops the server and removes the writer
 * lock file from the root.
 */
#include "tests/service/ContentServiceHarness.h"

#include "service/FenzoContentUrlPolicyTesting.h"
#include "service/FenzoContentWriterLock.h"

#include <unistd.h>

namespace rfenzo::test
{
namespace
{
// Only these three phases count as busy; every other phase counts as settled.
bool isBusy (FenzoSpaceContentPhase phase)
{
    return phase == FenzoSpaceContentPhase::downloading || phase == FenzoSpaceContentPhase::verifying
        || phase == FenzoSpaceContentPhase::installing;
}
} // namespace

ContentServiceHarness::ContentServiceHarness()
{
    removeProxySettings();
}

ContentServiceHarness::~ContentServiceHarness()
{
    server.reset();
    FenzoContentWriterLock (root.getDirectory()).getLockFile().deleteFile();
}

LoopbackContentServer& ContentServiceHarness::startServer (const LoopbackContentServer::Options& options)
{
    // The previous server is destroyed before the new one is built, so two never run at once.
    server.reset();
    server = std::make_unique<LoopbackContentServer> (site.getDirectory(), options);
    // The test URL policy then permits only this latest server's port.
    setLoopbackContentServerPort (server->getPort());
    return *server;
}

FenzoContentServiceConfig ContentServiceHarness::makeConfig() const
{
    FenzoContentServiceConfig config;
    config.pluginVersion = "1.1.5";
    config.catalogTimeoutMs = 10000;
    config.archiveTimeoutMs = 10000;
    config.allowLoopbackServer = true;

    // Without a running server the catalog and signature URLs keep their defaults.
    if (server != nullptr)
    {
        config.catalogUrl = server->getUrl ("catalog.json");
        config.signatureUrl = server->getUrl ("catalog.sig");
    }

    return config;
}

std::unique_ptr<FenzoSpaceContentService> ContentServiceHarness::makeService (const FenzoContentServiceConfig& config) const
{
    // Only the fixture test key is trusted, and the limits member is read at construction, so
    // tests adjust it before building a service.
    return std::make_unique<FenzoSpaceContentService> (root.getDirectory(),
                                                       std::vector<FenzoTrustedContentKey> { FixtureSigningKey::testContentKey().asTrustedKey() },
                                                       limits, config);
}

FenzoSpaceContentStatus ContentServiceHarness::waitUntilSettled (const FenzoSpaceContentService& service)
{
    // At most 12000 sleeps of 10 ms, about two minutes; a status still busy after that is returned
    // as it stands.
    for (int i = 0; i < 12000 && isBusy (service.getStatus().phase); ++i)
        juce::Thread::sleep (10);

    return service.getStatus();
}

bool ContentServiceHarness::waitForMessage (const FenzoSpaceContentService& service, const juce::String& message)
{
    // At most 120000 polls 1 ms apart. The message is compared before the phase, so a message
    // carried by the settled status still counts.
    for (int i = 0; i < 120000; ++i)
    {
        const auto status = service.getStatus();

        if (status.message == message)
            return true;

        if (! isBusy (status.phase))
            break;

        juce::Thread::sleep (1);
    }

    // Rechecks once more in case the message appeared between the last poll and the break.
    return service.getStatus().message == message;
}

bool ContentServiceHarness::blockWriterLockWithAnotherAccountsObject() const
{
    const auto lockFile = FenzoContentWriterLock (root.getDirectory()).getLockFile();

    // The && chain stops early, so nothing is created unless the effective user id is 0.
    return ::geteuid() == 0 && lockFile.createDirectory()
        && ::chown (lockFile.getFullPathName().toRawUTF8(), 65534, 65534) == 0;
}

FenzoSpaceContentStatus ContentServiceHarness::refresh (FenzoSpaceContentService& service)
{
    // When the refresh is refused, a default status is returned without waiting.
    if (! service.refreshCatalog())
        return {};

    return waitUntilSettled (service);
}

SignedCatalogFixture ContentServiceHarness::makeCatalog (juce::uint32 catalogVersion, const juce::String& publishedAt)
{
    // The catalog holds one pack, "fixture.hall", at the same version as the catalog.
    auto document = makeRemoteCatalogDocument (catalogVersion, { makeRemotePackEntry ("fixture.hall", catalogVersion) });

    if (publishedAt.isNotEmpty())
        document.set ("publishedAt", publishedAt);

    return signCatalog (document);
}

juce::uint32 ContentServiceHarness::getCatalogVersion (const FenzoSpaceContentService& service)
{
    const auto catalog = service.getCatalogSnapshot();
    return catalog.has_value() ? catalog->catalogVersion : 0;
}

juce::MemoryBlock ContentServiceHarness::readCachedCatalog (const juce::String& suffix) const
{
    // The file is looked up in the Catalog folder under the content root.
    return readFixtureBytes (getCatalogFolder().getChildFile ("remote-v1.json" + suffix));
}
} // namespace rfenzo::test
