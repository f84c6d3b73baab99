/*
 * Runs the update peer's "check now" in a separate process against a loopback HTTPS server and
 * checks the status, the offer and the state file for each kind of server response. Cases that
 * need the server's certificate to be trusted are skipped on machines without private mount
 * namespaces. A separate test checks that quitting during a stalled transfer returns quickly.
 */
#include "tests/support/Eventually.h"
#include "tests/service/LoopbackContentServer.h"
#include "tests/updates/UpdatePeerProcess.h"
#include "tests/updates/UpdateTestHome.h"
#include "updates/UpdateService.h"

#include <gtest/gtest.h>

namespace dvn::updates
{
namespace
{
using rfenzo::test::LoopbackContentServer;
using test::UpdatePeerProcess;
using test::UpdateTestHome;

const juce::String feedPath = "/plugin-updates/v1/";

struct FetchCase
{
    const char* name;
    const char* mode;           // the loopback server's mode
    juce::String body;          // what rfenzo.json holds
    bool trusted;               // the peer trusts the server's certificate
    const char* osVersion;      // the peer's client version; empty: the running system's
    const char* expectedStatus;
    bool expectStored;          // fetchedAt set and the feed kept
    const char* expectedOffer;  // after the check
};

// gtest prints the parameter by its case name instead of dumping its bytes.
void PrintTo (const FetchCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class UpdateFeedFetch : public ::testing::TestWithParam<FetchCase>
{
};

// "Check now" in a peer process against a real HTTPS server on the loopback address.
TEST_P (UpdateFeedFetch, CheckNowStoresOnlyAFeedThatArrivedWholeAndValid)
{
    const auto& c = GetParam();

    // Only trusted cases need the mount namespace, so the untrusted case runs on every machine.
    if (const auto why = test::whyNoPrivateTrust(); c.trusted && why)
        GTEST_SKIP() << *why;

    UpdateTestHome home;

    const auto site = home.getFolder().getChildFile ("site");
    site.createDirectory();
    // The body is written byte for byte, so sizes such as 65537 bytes reach the server exactly as
    // built.
    site.getChildFile ("rfenzo.json").replaceWithData (c.body.toRawUTF8(), c.body.getNumBytesAsUTF8());

    LoopbackContentServer::Options options;
    options.mode = c.mode;
    options.tls = true;
    LoopbackContentServer server (site, options, feedPath);
    ASSERT_TRUE (server.isRunning());

    juce::StringArray arguments { "--service", "--server", "127.0.0.1:" + juce::String (server.getPort()) };

    if (juce::String (c.osVersion).isNotEmpty())
        arguments.addArray ({ "--os-version", c.osVersion });

    UpdatePeerProcess peer (home.getFolder(), arguments, c.trusted ? server.getCertificateFile() : juce::File());
    // The peer prints a READY line first. value_or turns a time-out into a line that fails the
    // check.
    ASSERT_TRUE (peer.readLine (rfenzo::test::hangLimitMilliseconds).value_or ("").startsWith ("READY"));

    // A previous preference that a failed or oversized fetch must leave alone.
    peer.send ("action 6 0");
    peer.send ("visible 1");
    peer.send ("action 0 0");

    // The check is finished once the status is set and is no longer "checking".
    const auto done = peer.waitForSnapshot ([] (const auto& s) { return s.status.isNotEmpty() && s.status != statusText::checking; },
                                            rfenzo::test::hangLimitMilliseconds);
    ASSERT_TRUE (done.has_value());
    EXPECT_EQ (done->status, c.expectedStatus);

    if (c.trusted)
    {
        // substring (1) drops the leading slash, giving "plugin-updates/v1/rfenzo.json". Only in
        // trusted cases is the request expected to reach the server.
        EXPECT_TRUE (server.waitForRequest (feedPath.substring (1) + "rfenzo.json", rfenzo::test::hangLimitMilliseconds)) << "the feed's path";
    }

    // The offer is waited for separately, since the status alone does not show that the offer has
    // settled.
    const auto offered = peer.waitForSnapshot ([&] (const auto& s) { return s.release == c.expectedOffer; }, rfenzo::test::hangLimitMilliseconds);
    ASSERT_TRUE (offered.has_value());
    EXPECT_EQ (offered->release, c.expectedOffer);

    peer.send ("quit");
    // The state file is read only after the BYE reply.
    ASSERT_TRUE (peer.readLine (rfenzo::test::hangLimitMilliseconds).value_or ("").startsWith ("BYE"));

    const auto state = home.readStateObject();
    ASSERT_TRUE (state.isObject());
    // A stored feed has a positive fetchedAt and keeps the body exactly as served. In every
    // outcome, lastAttempt is set.
    EXPECT_EQ ((juce::int64) state["fetchedAt"] > 0, c.expectStored);
    EXPECT_EQ (state["feed"].toString(), c.expectStored ? c.body : juce::String());
    EXPECT_GT ((juce::int64) state["lastAttempt"], 0);
    EXPECT_FALSE ((bool) state["beta"]) << "the preferences survive every outcome";
}

// The server sends the headers and a few bytes, then nothing: the service's destructor cancels the
// transfer rather than wait for the watchdog.
TEST (UpdateFeedFetchStall, TheDestructorEndsAStalledFetchPromptly)
{
    if (const auto why = test::whyNoPrivateTrust())
        GTEST_SKIP() << *why;

    UpdateTestHome home;
    const auto site = home.getFolder().getChildFile ("site");
    site.createDirectory();
    const auto feed = test::feedWithRelease (2);
    site.getChildFile ("rfenzo.json").replaceWithData (feed.toRawUTF8(), feed.getNumBytesAsUTF8());

    LoopbackContentServer::Options options;
    options.mode = "stall";
    options.tls = true;
    LoopbackContentServer server (site, options, feedPath);
    ASSERT_TRUE (server.isRunning());

    UpdatePeerProcess peer (home.getFolder(), { "--service", "--server", "127.0.0.1:" + juce::String (server.getPort()) },
                            server.getCertificateFile());
    ASSERT_TRUE (peer.readLine (rfenzo::test::hangLimitMilliseconds).value_or ("").startsWith ("READY"));
    peer.send ("visible 1");
    peer.send ("action 0 0");
    ASSERT_TRUE (server.waitForRequest (feedPath.substring (1) + "rfenzo.json", rfenzo::test::hangLimitMilliseconds));
    // The pause lets the transfer settle into the stall before quit is sent.
    juce::Thread::sleep (500);

    peer.send ("quit");
    const auto bye = peer.readLine (rfenzo::test::hangLimitMilliseconds).value_or ("");
    ASSERT_TRUE (bye.startsWith ("BYE ")) << bye;

    // The watchdog would end the transfer 5 s after it began.
    EXPECT_LT (bye.fromFirstOccurrenceOf ("BYE ", false, false).getIntValue(), 2000) << bye;
}

const auto validFeed = test::feedWithRelease (2);

// successOnThisLinuxBuild has an empty osVersion, so the client's OS is -1. The feed is still
// stored, but the status is noneCompatible and nothing is offered. The 65536-byte body of
// feedTooLargeForTheState is within parseFeed's size limit tested above, yet this case expects
// failure and nothing stored.
INSTANTIATE_TEST_SUITE_P (LoopbackHttps, UpdateFeedFetch, ::testing::Values (
    FetchCase { "success", "normal", validFeed, true, "140000", statusText::available, true, "2" },
    FetchCase { "successOnThisLinuxBuild", "normal", validFeed, true, "", statusText::noneCompatible, true, "-" },
    FetchCase { "notFound", "missing", validFeed, true, "140000", statusText::failed, false, "-" },
    FetchCase { "redirect", "redirect", validFeed, true, "140000", statusText::failed, false, "-" },
    FetchCase { "bodyOf65537Bytes", "normal", test::feedOfBytes (2, 65537), true, "140000", statusText::failed, false, "-" },
    FetchCase { "feedTooLargeForTheState", "normal", test::feedOfBytes (2, 65536), true, "140000", statusText::failed, false, "-" },
    FetchCase { "invalidFeed", "normal", "{\"schemaVersion\": 2}", true, "140000", statusText::failed, false, "-" },
    FetchCase { "stallEndedByTheWatchdog", "stall", validFeed, true, "140000", statusText::failed, false, "-" },
    FetchCase { "untrustedCertificate", "normal", validFeed, false, "140000", statusText::failed, false, "-" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace dvn::updates
