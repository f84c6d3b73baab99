/*
 * Checks the shipped content service and its linked URL policy for development-only permissions.
 * One test scans the built service binary for the test build's markers and the development port,
 * and another proves that the same markers do appear in the testing policy's objects. Without that
 * second test, an absence in the shipped binary would prove nothing. A third test calls the linked
 * policy and expects it to refuse file, loopback and plain-http URLs whatever the allow flags say.
 */
#include "service/FenzoContentUrlPolicy.h"

#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
using test::fileContains;

// What only the test build's URL policy holds: the development server's address prefix and the
// hook that moves its port.
const char* const developmentMarkers[] = { "http://127.0.0.1:", "LoopbackContentServerPort" };

TEST (ShippedContentService, CarriesNoDevelopmentUrlPermissions)
{
    const juce::File shipped (RFENZO_SERVICE_PATH);
    ASSERT_TRUE (shipped.existsAsFile()) << RFENZO_SERVICE_PATH;

    for (const auto* marker : developmentMarkers)
        EXPECT_FALSE (fileContains (shipped, marker)) << marker;

    // The port is also searched for as plain text, since it could be present even where neither
    // marker is.
    EXPECT_FALSE (fileContains (shipped, "48731")) << "the development port written as text";
}

// Without this test a marker that never matches anything would let the shipped-binary check pass
// vacuously.
TEST (ShippedContentService, TheMarkersDoFindTheTestBuildsPolicy)
{
    const juce::File testingPolicy (RFENZO_SERVICE_TESTING_OBJECTS);
    ASSERT_TRUE (testingPolicy.existsAsFile()) << RFENZO_SERVICE_TESTING_OBJECTS;

    for (const auto* marker : developmentMarkers)
        EXPECT_TRUE (fileContains (testingPolicy, marker)) << marker;
}

// This executable links the shipped policy, as the program does.
TEST (ShippedContentService, PermitsHttpsOnlyWhateverTheFlagsSay)
{
    const char* const refused[] = {
        "file:///tmp/fixture.hall-v1.rfenzopack",
        "http://127.0.0.1:48731/catalog.json",
        "http://127.0.0.1:48731/fixture.hall-v1.rfenzopack",
        "http://content.example/catalog.json",
    };

    // All four combinations of the two allow flags are tried for each refused URL, so neither flag
    // can open file or loopback access.
    for (const auto* url : refused)
        for (bool allowFiles : { false, true })
            for (bool allowLoopback : { false, true })
                EXPECT_FALSE (isPermittedContentUrl (url, allowFiles, allowLoopback)) << url;

    // The uppercase scheme is accepted, so the https check does not depend on letter case.
    EXPECT_TRUE (isPermittedContentUrl ("HTTPS://content.example/catalog.json", true, true));
    // A local file URL gets no stream.
    EXPECT_EQ (openLocalContentStream (juce::URL (juce::File ("/etc/hostname")).toString (false)), nullptr);
}
} // namespace
} // namespace rfenzo
