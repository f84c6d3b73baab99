/*
 * Exercises the update Service and the state-file functions in one process against a throwaway
 * home. It covers which product ids and client sequences let the service thread start, how
 * commands change the stored state and the snapshot, and how oversized, malformed or non-UTF-8
 * state files are refused. It also covers the owner lease, recovery after other kinds of entry
 * take the temporary or lock names, and how locks held by a peer process postpone commands and
 * checks. Service work runs off the test thread, so results are awaited with waitUntil, polling
 * the snapshot or the stored file, rather than read at once.
 */
#include "tests/support/Eventually.h"
#include "tests/updates/UpdatePeerProcess.h"
#include "tests/updates/UpdateTestHome.h"
#include "updates/MakerWebServerTesting.h"
#include "updates/ReleaseFeed.h"
#include "updates/UpdateService.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace dvn::updates
{
namespace
{
using test::UpdatePeerProcess;
using test::UpdateTestHome;

// Polls until the condition holds or the time is up; the condition's last answer.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        // 50 ms between polls keeps file reads cheap while staying well under the timeouts used
        // here.
        juce::Thread::sleep (50);
    }

    return true;
}

std::vector<juce::int64> integersOf (const juce::var& list)
{
    // Any var that is not an array, including a missing property, gives an empty vector, so an
    // absent list compares equal to an empty one.
    std::vector<juce::int64> result;

    if (auto* array = list.getArray())
        for (const auto& element : *array)
            result.push_back ((juce::int64) element);

    return result;
}

//==============================================================================
TEST (UpdateServiceStart, TheThreadNeverStartsForAnInvalidProductIdOrClientSequence)
{
    UpdateTestHome home;

    // By these expectations, a product id is accepted only if it uses lowercase ASCII letters,
    // digits and hyphens, does not start with a hyphen and has 1 to 32 characters (the
    // 32-character case starts, the 33-character one does not). The client sequence must be
    // positive.
    const struct { const char* product; juce::int64 sequence; bool starts; } cases[] = {
        { "rfenzo", 1, true }, { "a-1", 7, true }, { "RFenzo", 1, false }, { "rfenzo", 0, false }, { "rfenzo", -3, false },
        { "", 1, false }, { "-rfenzo", 1, false }, { "rf_enzo", 1, false }, { "rfenzö", 1, false },
        { "abcdefghijklmnopqrstuvwxyz012345", 1, true }, { "abcdefghijklmnopqrstuvwxyz0123456", 1, false },
    };

    for (const auto& c : cases)
    {
        auto config = test::testConfig();
        config.product = juce::String::fromUTF8 (c.product);
        config.client.sequence = c.sequence;

        // hasStarted is read right after setVisible with no wait, so the decision to start must
        // already be made when setVisible returns.
        Service service (config);
        service.setVisible (true);
        EXPECT_EQ (service.hasStarted(), c.starts) << c.product << " " << c.sequence;
    }

    // A service that never becomes visible never starts either.
    Service hidden (test::testConfig());
    hidden.setVisible (false);
    EXPECT_FALSE (hidden.hasStarted());
}

TEST (UpdateServiceCommands, CommandsChangeTheSharedStateAndDismissTheNotice)
{
    UpdateTestHome home;
    Service service (test::testConfig());
    service.setVisible (true);

    // 130 skips against a list that keeps the newest 128: sequences 1 and 2 are dropped, and the
    // later skip of 0 is not stored at all.
    for (juce::int64 sequence = 1; sequence <= 130; ++sequence)
        service.action (Action::skipVersion, sequence);

    service.action (Action::skipVersion, 0);
    service.action (Action::disableBeta);
    service.action (Action::disableAutomatic);
    service.action (Action::remindLater);
    // An action number outside the enum, with value 5; none of the checks below may show an effect
    // from it.
    service.action ((Action) 99, 5);

    // The snapshot is published before the state is written: wait for both.
    ASSERT_TRUE (waitUntil ([&] { return ! service.getSnapshot().automatic && home.readStateObject()["automatic"] == juce::var (false); }, rfenzo::test::hangLimitMilliseconds));

    const auto snapshot = service.getSnapshot();
    EXPECT_FALSE (snapshot.beta);
    EXPECT_TRUE (snapshot.status.isEmpty()) << "status texts only follow a check";

    const auto state = home.readStateObject();
    ASSERT_TRUE (state.isObject());

    // The expected list is 3 through 130 in the order they were skipped, oldest first.
    std::vector<juce::int64> last128;
    for (juce::int64 sequence = 3; sequence <= 130; ++sequence)
        last128.push_back (sequence);

    EXPECT_EQ (integersOf (state["skipped"]), last128) << "the two oldest skips are dropped, a value of 0 is not kept";
    EXPECT_FALSE ((bool) state["automatic"]);
    EXPECT_FALSE ((bool) state["beta"]);
    // remindLater snoozes for 3 × 86400 = 259200 seconds, allowing 5 seconds of drift between the
    // pass and this read.
    EXPECT_NEAR ((double) (juce::int64) state["snoozeUntil"], (double) (test::secondsNow() + 259200), 5.0);
    EXPECT_EQ (state["owner"].toString(), "");
    EXPECT_FALSE ((bool) state["presented"]);
    EXPECT_EQ (state["dismissal"].toString().length(), 32);
    // Together with the length check, the dismissal must be exactly 32 lowercase hexadecimal
    // characters.
    EXPECT_TRUE (state["dismissal"].toString().containsOnly ("0123456789abcdef"));

    // Turning both settings back on must change the snapshot and, later, the stored automatic
    // flag.
    service.action (Action::enableAutomatic);
    service.action (Action::enableBeta);
    ASSERT_TRUE (waitUntil ([&] { return service.getSnapshot().automatic && service.getSnapshot().beta; }, rfenzo::test::hangLimitMilliseconds));
    EXPECT_TRUE (waitUntil ([&] { return (bool) home.readStateObject()["automatic"]; }, rfenzo::test::hangLimitMilliseconds));
}

TEST (UpdateServiceState, AnUnusableStateFileStartsFromDefaultsAndIsReplaced)
{
    const auto oversized = [] {
        const juce::String head = "{\"automatic\": false, \"padding\": \"";
        // head, padding and the closing quote and brace (2 bytes) add up to exactly 131073 bytes,
        // one more than the 131072 the writer test allows. For a head of length L, the padding is
        // 131073 − L − 2 x's.
        return head + juce::String::repeatedString ("x", 131073 - (int) head.length() - 2) + "\"}";
    }();
    ASSERT_EQ (oversized.getNumBytesAsUTF8(), 131073u);

    // Each case would set automatic to false if it were taken in, so a stored true shows that
    // defaults were used instead.
    const struct { const char* name; juce::String text; } cases[] = {
        { "131073 bytes", oversized },
        { "not JSON", "{\"automatic\": false," },
        { "an array", "[{\"automatic\": false}]" },
        { "nested far too deep", "{\"automatic\": false, \"x\": " + juce::String::repeatedString ("[", 100000) + "}" },
    };

    for (const auto& c : cases)
    {
        // A fresh home per case, so one case's replacement cannot mask the next one's file.
        UpdateTestHome home;
        home.writeStateText (c.text);

        Service service (test::testConfig());
        // enableBeta is queued before the service becomes visible. beta turning up as a bool in
        // the file is the sign that the bad file has been rewritten.
        service.action (Action::enableBeta);
        service.setVisible (true);

        EXPECT_TRUE (waitUntil ([&] { return home.readStateObject()["beta"].isBool(); }, rfenzo::test::hangLimitMilliseconds)) << c.name << ": replaced";
        const auto state = home.readStateObject();
        EXPECT_TRUE ((bool) state["automatic"]) << c.name << ": defaults, not the unreadable file's values";
        // Unknown properties of a refused file are not carried into the replacement.
        EXPECT_FALSE (state.hasProperty ("padding")) << c.name;
        EXPECT_TRUE (service.getSnapshot().automatic) << c.name;
    }
}

// Found by fuzzing: the reader built a framework string from whatever bytes the file held, and the
// JSON pre-scan then read past the end of it.
TEST (UpdateServiceState, AStateFileThatIsNotUtf8ReadsAsEmpty)
{
    // Each sample is invalid UTF-8 placed inside an otherwise valid JSON string value.
    for (const std::string bad : { "\xe2", "\xc0\x80", "\xed\xa0\x80", "\xff\xfe" })
    {
        UpdateTestHome home;
        const auto bytes = "{\"automatic\": false, \"label\": \"" + bad + "\"}";
        ASSERT_TRUE (home.getFiles().state.getParentDirectory().createDirectory());
        ASSERT_TRUE (home.getFiles().state.replaceWithData (bytes.data(), bytes.size()));

        const auto read = readState (home.getFiles().state);
        EXPECT_TRUE (read.existed);
        ASSERT_NE (read.object.getDynamicObject(), nullptr);
        EXPECT_EQ (read.object.getDynamicObject()->getProperties().size(), 0);
        // jsonText must also read as an empty object, not as the raw bytes.
        EXPECT_EQ (read.jsonText, "{}");
    }
}

// Found by fuzzing: the state writer split a character outside the basic plane into two escaped
// halves, so a stored feed's version label came back as two unpaired surrogates.
TEST (UpdateServiceState, AStoredFeedKeepsTextOutsideTheBasicPlane)
{
    UpdateTestHome home;
    ASSERT_TRUE (home.getFiles().state.getParentDirectory().createDirectory());

    // The label includes a character outside the basic plane, the case that used to come back
    // split.
    const auto label = juce::String::fromUTF8 ("1.2.0 \xf0\x9f\x8e\xb9 \xc3\xa9");
    const auto feed = juce::String (R"({"schemaVersion": 1, "product": "rfenzo", "releases": [{"sequence": 2,
        "published": true, "versionLabel": "LABEL", "channel": "stable", "minimumMacOS": "11",
        "architectures": ["arm64"], "formats": ["VST3"]}]})").replace ("LABEL", label);
    // Parsing before writing shows the feed is valid and its label intact, so any later mismatch
    // can only come from the write and read.
    const auto fetched = parseFeed (feed, "rfenzo");
    ASSERT_TRUE (fetched.has_value());
    ASSERT_EQ (fetched->front().versionLabel, label);

    // The DynamicObject is reference counted, so wrapping it in state hands its lifetime to the
    // var.
    auto* properties = new juce::DynamicObject();
    juce::var state (properties);
    properties->setProperty ("feed", feed);
    ASSERT_TRUE (writeState (home.getFiles().state, state));

    const auto stored = readState (home.getFiles().state).object["feed"].toString();
    EXPECT_EQ (stored, feed);
    // The reloaded feed must not only match as text but also parse to the same releases.
    EXPECT_EQ (parseFeed (stored, "rfenzo"), fetched);
}

TEST (UpdateServiceState, WritesAStateTheReaderAcceptsEvenWhenTheFeedWouldNotFit)
{
    UpdateTestHome home;
    const auto files = home.getFiles();
    files.state.getParentDirectory().createDirectory();

    // A valid feed of 65536 bytes that grows threefold once escaped inside a JSON string.
    const auto bigFeed = test::feedOfBytes (2, 65536);
    ASSERT_EQ (bigFeed.getNumBytesAsUTF8(), 65536u);
    // The feed must be valid on its own, so dropping it can only be explained by its escaped size.
    ASSERT_TRUE (parseFeed (bigFeed, "rfenzo").has_value());

    auto state = juce::JSON::parse (R"({"automatic": false, "skipped": [7]})");
    state.getDynamicObject()->setProperty ("feed", bigFeed);
    state.getDynamicObject()->setProperty ("fetchedAt", test::secondsNow());

    ASSERT_TRUE (writeState (files.state, state));
    // The written file must stay within 131072 bytes, the largest state the reader accepts.
    EXPECT_LE (files.state.getSize(), 131072);

    const auto read = readState (files.state);
    EXPECT_EQ (read.object["feed"].toString(), "") << "the feed that does not fit is dropped";
    // fetchedAt is dropped along with the feed, so no stored time claims a feed that is not there.
    EXPECT_EQ ((int) read.object["fetchedAt"], 0);
    EXPECT_FALSE ((bool) read.object["automatic"]) << "the preferences survive";
    EXPECT_EQ (integersOf (read.object["skipped"]), std::vector<juce::int64> { 7 });

    auto unwritable = juce::JSON::parse ("{}");
    // A single 131072-character value already exceeds the limit once quotes and braces are added,
    // and this state has no feed to drop.
    unwritable.getDynamicObject()->setProperty ("other", juce::String::repeatedString ("y", 131072));
    EXPECT_FALSE (writeState (files.state, unwritable)) << "nothing is written that the reader would refuse";
    EXPECT_FALSE ((bool) readState (files.state).object["automatic"]) << "the previous state stays";
    // A refused write leaves no temporary file behind next to the state.
    EXPECT_FALSE (files.state.getSiblingFile ("rfenzo.json.tmp").exists());
}

TEST (UpdateServiceLease, ALeaseTooFarAheadIsVoidAndTakenOver)
{
    UpdateTestHome home;
    // A lease held by someone else that ends an hour from now is more than any real lease can
    // last.
    home.writeStateText (test::stateWithFreshFeed (2, "\"owner\": \"someone\", \"leaseUntil\": "
                                                       + juce::String (test::secondsNow() + 3600)));

    Service service (test::testConfig());
    service.setVisible (true);

    ASSERT_TRUE (waitUntil ([&] { return service.getSnapshot().release.has_value()
                                          && home.readStateObject()["owner"].toString() == service.getInstanceId(); }, rfenzo::test::hangLimitMilliseconds));
    EXPECT_EQ (service.getSnapshot().release->sequence, 2);

    const auto state = home.readStateObject();
    // A lease the service takes reaches at most 45 seconds ahead.
    EXPECT_LE ((juce::int64) state["leaseUntil"], test::secondsNow() + 45);

    // Once invisible it gives the lease up and offers nothing.
    service.setVisible (false);
    EXPECT_TRUE (waitUntil ([&] { return home.readStateObject()["owner"].toString().isEmpty(); }, rfenzo::test::hangLimitMilliseconds));
    EXPECT_TRUE (waitUntil ([&] { return ! service.getSnapshot().release.has_value(); }, rfenzo::test::hangLimitMilliseconds));
}

TEST (UpdateServiceState, StoresItsStateAgainAfterSomethingOtherThanAFileBlockedItsTemporaryOrLockName)
{
    // Left by a crash, another tool or a hand: none of these can ever be a file of ours.
    const struct
    {
        const char* description;
        std::function<void (const StateFiles&)> plant;
    } cases[] = {
        { "temporary name is a directory", [] (const StateFiles& files)
          {
              // Creating a child makes the temporary name a directory that is not empty.
              ASSERT_TRUE (files.state.getSiblingFile ("rfenzo.json.tmp").getChildFile ("inner").create().wasOk());
          } },
        { "lock is a FIFO", [] (const StateFiles& files)
          {
              // A named pipe at the lock path, readable and writable by the owner only.
              ASSERT_EQ (::mkfifo (files.lock.getFullPathName().toRawUTF8(), 0600), 0);
          } },
        { "lock is a directory", [] (const StateFiles& files)
          {
              ASSERT_TRUE (files.lock.getChildFile ("inner").create().wasOk());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        UpdateTestHome home;
        const auto files = home.getFiles();
        ASSERT_TRUE (files.state.getParentDirectory().createDirectory());
        c.plant (files);

        Service service (test::testConfig());
        service.setVisible (true);
        service.action (Action::disableAutomatic);

        EXPECT_TRUE (waitUntil ([&] { return home.readStateObject()["automatic"] == juce::var (false); }, rfenzo::test::hangLimitMilliseconds))
            << "the preference was stored";
        // After recovery the lock path is a regular file again and the temporary name is gone.
        EXPECT_TRUE (files.lock.existsAsFile());
        EXPECT_FALSE (files.state.getSiblingFile ("rfenzo.json.tmp").exists());
    }
}

TEST (UpdateServiceLocks, AStateLockHeldByAnotherProcessPostponesTheCommands)
{
    UpdateTestHome home;
    home.getFiles().lock.getParentDirectory().createDirectory();
    // The peer holds the state lock until its stdin closes, which blocks every state pass in this
    // process.
    UpdatePeerProcess holder (home.getFolder(), { "--hold", home.getFiles().lock.getFullPathName() });
    ASSERT_EQ (holder.readLine (rfenzo::test::hangLimitMilliseconds).value_or ("none"), "HELD");

    Service service (test::testConfig());
    service.setVisible (true);
    service.action (Action::disableAutomatic);
    service.action (Action::disableBeta);

    juce::Thread::sleep (2500);
    // The snapshot still shows automatic as true, so changes are published only once a pass holds
    // the lock, and nothing has been written.
    EXPECT_TRUE (service.getSnapshot().automatic) << "no pass got the lock";
    EXPECT_FALSE (home.getFiles().state.exists());

    // Closing stdin ends the holder's read loop; the lock is released when the peer exits.
    holder.closeInput();
    ASSERT_TRUE (holder.waitForExit (rfenzo::test::hangLimitMilliseconds));

    // Both commands must survive the wait and be applied once the lock is free.
    ASSERT_TRUE (waitUntil ([&] { return ! service.getSnapshot().automatic && home.readStateObject()["beta"] == juce::var (false); }, rfenzo::test::hangLimitMilliseconds))
        << "the commands were kept";
    EXPECT_FALSE (service.getSnapshot().beta);
    EXPECT_FALSE ((bool) home.readStateObject()["automatic"]);
    EXPECT_FALSE ((bool) home.readStateObject()["beta"]);
}

TEST (UpdateServiceLocks, CheckNowWaitsWhileAnotherProcessHoldsTheRequestLock)
{
    UpdateTestHome home;
    home.getFiles().requestLock.getParentDirectory().createDirectory();
    // Holds the request lock this time, not the state lock, so only fetching is blocked.
    UpdatePeerProcess holder (home.getFolder(), { "--hold", home.getFiles().requestLock.getFullPathName() });
    ASSERT_EQ (holder.readLine (rfenzo::test::hangLimitMilliseconds).value_or ("none"), "HELD");

    // Checks are enabled here, unlike in the test that expects the disabled status.
    Service service (test::testConfig (true));
    service.setVisible (true);
    service.action (Action::checkNow);

    // Checking, however long a busy machine takes to get there; then room for a fetch it must not make.
    ASSERT_TRUE (waitUntil ([&] { return service.getSnapshot().status == statusText::checking; }, rfenzo::test::hangLimitMilliseconds));
    juce::Thread::sleep (2500);
    EXPECT_EQ (service.getSnapshot().status, statusText::checking);
    // lastAttempt still 0 shows that no fetch was attempted while the request lock was held.
    EXPECT_EQ ((int) home.readStateObject()["lastAttempt"], 0) << "nothing was fetched";

    holder.closeInput();
    ASSERT_TRUE (holder.waitForExit (rfenzo::test::hangLimitMilliseconds));

    // The server is a closed loopback port: the later fetch fails, and says so.
    ASSERT_TRUE (waitUntil ([&] { return service.getSnapshot().status == statusText::failed; }, rfenzo::test::hangLimitMilliseconds))
        << service.getSnapshot().status;
    EXPECT_GT ((juce::int64) home.readStateObject()["lastAttempt"], 0);
    // The attempt is recorded but nothing was fetched, so fetchedAt stays 0.
    EXPECT_EQ ((int) home.readStateObject()["fetchedAt"], 0);
}

TEST (UpdateServiceChecks, CheckNowSaysSoWhenChecksAreDisabled)
{
    UpdateTestHome home;
    // Checks are disabled in this config, so checkNow can only report that.
    Service service (test::testConfig (false));
    service.setVisible (true);
    service.action (Action::checkNow);

    ASSERT_TRUE (waitUntil ([&] { return service.getSnapshot().status == statusText::disabled; }, rfenzo::test::hangLimitMilliseconds));
    // Allows time for a fetch that must not happen before lastAttempt is read.
    juce::Thread::sleep (1500);
    EXPECT_EQ ((int) home.readStateObject()["lastAttempt"], 0) << "nothing is fetched";
}

} // namespace
} // namespace dvn::updates
