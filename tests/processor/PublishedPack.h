#pragma once

#include "tests/service/LoopbackContentServer.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/FixtureJson.h"
#include "tests/support/fixtures/FixtureZip.h"
#include "tests/support/fixtures/PackSpec.h"
#include "tests/support/fixtures/RemoteCatalogFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace rfenzo::test
{
/** The loopback content server with a signed catalog that lists one pack, and the environment
    that points the bundle's program at it. */
class PublishedPack
{
public:
    /** With serving options, the server may hold a file back (say the catalog, in "hold" mode)
        until release() is called for it. */
    explicit PublishedPack (const PackSpec& specIn, const LoopbackContentServer::Options& serving = {})
        : spec (specIn), server (site.getDirectory(), serving)
    {
        EXPECT_TRUE (server.isRunning());

        const auto built = buildPack (spec);
        const auto archive = writeFixtureZip (makePackZipEntries (built.files));
        archiveName = spec.spaceId + "-v" + juce::String (spec.packVersion) + ".rfenzopack";
        manifestSha256 = built.manifestSha256;
        EXPECT_TRUE (writeFixtureFile (site.getChildFile (archiveName), archive));

        entry = makeRemotePackEntry (spec.spaceId, spec.packVersion);
        entry.set ("archiveBytes", (juce::int64) archive.getSize())
             .set ("archiveSha256", fixtureSha256 (archive))
             .set ("manifestSha256", manifestSha256)
             .set ("downloadUrl", server.getUrl (archiveName));
        publishCatalog (1);

        ::setenv ("RFENZO_TEST_CATALOG_URL", server.getUrl ("catalog.json").toRawUTF8(), 1);
        ::setenv ("RFENZO_TEST_SIGNATURE_URL", server.getUrl ("catalog.sig").toRawUTF8(), 1);
        ::setenv ("RFENZO_TEST_LOOPBACK_PORT", juce::String (server.getPort()).toRawUTF8(), 1);
    }

    /** Signs and serves the catalog again with this version, so that a refresh shows when it ended. */
    void publishCatalog (juce::uint32 catalogVersion)
    {
        writeCatalogSite (site.getDirectory(), signCatalog (makeRemoteCatalogDocument (catalogVersion, { entry })));
    }

    /** Every request the server saw: a few per refresh the program carried out. */
    int countRequests()
    {
        return server.getRequestCount();
    }

    /** Whether the server has been asked for this file yet. */
    bool wasRequested (const juce::String& name)
    {
        return server.waitForRequest (name, 0);
    }

    /** Waits until the server has been asked for this file; false after the time-out, a bound
        that only ends a hang. */
    bool waitForRequest (const juce::String& name, int timeoutMs)
    {
        return server.waitForRequest (name, timeoutMs);
    }

    /** The server's certificate, with HTTPS. */
    juce::File getCertificateFile() const
    {
        return server.getCertificateFile();
    }

    /** Lets the server send the rest of a file it holds back. */
    bool release (const juce::String& name)
    {
        return site.getChildFile (name + ".release").create().wasOk();
    }

    PackSpec spec;
    juce::String manifestSha256;
    juce::String archiveName;   /**< the pack's archive on the site */

private:
    FixtureJson entry;
    FixtureDirectory site { "rfenzo-processor-site" };
    LoopbackContentServer server;
};
} // namespace rfenzo::test
