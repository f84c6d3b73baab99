#include "updates/MakerWebServer.h"

#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

namespace dvn::updates
{
namespace
{
using rfenzo::test::fileContains;

// This executable links the shipped web server, as the plug-in module does.
TEST (ShippedUpdateChecker, FetchesOverHttpsFromItsOwnHostOnly)
{
    const juce::String host (shippedMakerWebServer);
    EXPECT_EQ (getMakerWebServer(), host);
    EXPECT_EQ (getFeedUrl ("rfenzo"), "https://" + host + "/plugin-updates/v1/rfenzo.json");
    EXPECT_EQ (getDownloadPageUrl ("rfenzo"), "https://" + host + "/downloads/rfenzo");
}

// The hook that moves the web server exists only in the test build's form.
TEST (ShippedUpdateChecker, TheModuleCarriesNoWayToMoveTheWebServer)
{
    const auto module = juce::File (RFENZO_BUNDLE_PATH).getChildFile ("Contents/x86_64-linux/R-Fenzo.so");
    ASSERT_TRUE (module.existsAsFile()) << module.getFullPathName();
    ASSERT_TRUE (fileContains (juce::File (RFENZO_UPDATES_TESTING_ARCHIVE), "setMakerWebServer")) << "the marker finds the hook";

    EXPECT_FALSE (fileContains (module, "setMakerWebServer"));
    EXPECT_TRUE (fileContains (module, shippedMakerWebServer));
}
} // namespace
} // namespace dvn::updates
