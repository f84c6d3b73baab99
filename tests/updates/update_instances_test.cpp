/*
 * Runs update services in separate peer processes that share one home, to check how they
 * coordinate through the state file. Only one visible peer offers the stored release at a time, a
 * command in the non-offering peer clears the owner's offer, and a killed owner's lease must lapse
 * before the other takes over. Two more tests cover the file alone: a writer killed mid-write must
 * leave a whole, parseable state, and invalid UTF-8 must read as an empty object. Peers are driven
 * by text lines on stdin and report snapshots whose release field is "-" when nothing is offered.
 */
#include "tests/support/Eventually.h"
#include "tests/updates/UpdatePeerProcess.h"
#include "tests/updates/UpdateTestHome.h"
#include "tests/support/InvalidUtf8.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>

namespace dvn::updates
{
namespace
{
using test::PeerSnapshot;
using test::UpdatePeerProcess;
using test::UpdateTestHome;

bool offers (const PeerSnapshot& snapshot)
{
    // The peer prints "-" in place of a sequence when its snapshot holds no release.
    return snapshot.release != "-";
}

// A visible service in a process of its own, with a stored fresh feed it may offer from and
// nothing to fetch.
std::unique_ptr<UpdatePeerProcess> startVisiblePeer (const UpdateTestHome& home)
{
    // --checks 0 disables fetching, so a peer can offer only from the stored feed. The fixed
    // --os-version keeps the offer independent of the machine running the test.
    auto peer = std::make_unique<UpdatePeerProcess> (home.getFolder(),
                                                     juce::StringArray { "--service", "--os-version", "140000", "--checks", "0" });

    // Returns nullptr when READY does not arrive within the hang limit or the visible command
    // cannot be sent; SetUp asserts on both peers.
    if (! peer->readLine (rfenzo::test::hangLimitMilliseconds).value_or ("").startsWith ("READY") || ! peer->send ("visible 1"))
        return nullptr;

    return peer;
}

class UpdateInstances : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Written before either peer starts, so both read the same stored feed.
        home.writeStateText (test::stateWithFreshFeed (2));
        first = startVisiblePeer (home);
        second = startVisiblePeer (home);
        ASSERT_TRUE (first != nullptr && second != nullptr);
    }

    // Watches both until one offers (however long a busy machine takes to get there), then for the
    // given while more; the one that offers, or nullptr when both or neither did.
    UpdatePeerProcess* soleOfferer (int watchMs)
    {
        // Two deadlines are used. Until either peer offers, the limit is the hang limit counted
        // from the start. The first sighting of an offer fixes watchEnd at that moment plus
        // watchMs. Example: with watchMs 4000 and the first offer seen at 1.2 s, it returns at
        // about 5.2 s.
        const auto started = juce::Time::getMillisecondCounter();
        std::optional<juce::uint32> watchEnd;
        UpdatePeerProcess* offerer = nullptr;

        for (;;)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (watchEnd.has_value() ? now >= *watchEnd : now - started >= (juce::uint32) rfenzo::test::hangLimitMilliseconds)
                return offerer;

            const auto a = first->snapshot();
            const auto b = second->snapshot();

            // A peer that gives no snapshot, or both peers offering at once, ends the watch at
            // once with nullptr.
            if (! a.has_value() || ! b.has_value() || (offers (*a) && offers (*b)))
                return nullptr;

            if (offers (*a) || offers (*b))
            {
                // Reassigned on every poll, so if the offer moves to the other peer during the
                // watch, the later offerer is returned.
                offerer = offers (*a) ? first.get() : second.get();

                if (! watchEnd.has_value())
                    watchEnd = now + (juce::uint32) watchMs;
            }

            juce::Thread::sleep (100);
        }
    }

    UpdateTestHome home;
    std::unique_ptr<UpdatePeerProcess> first, second;
};

TEST_F (UpdateInstances, OnlyOneProcessOffersAndARemindInTheOtherClearsIt)
{
    auto* owner = soleOfferer (4000);
    ASSERT_NE (owner, nullptr) << "exactly one of the two shows the release";
    auto* other = owner == first.get() ? second.get() : first.get();

    // Before the other peer acts, the test waits up to 60 polls of 50 ms (3 s) for presented to be
    // stored, so clearing it later is a real change.
    owner->send ("action 7 2");

    for (int i = 0; i < 60 && ! (bool) home.readStateObject()["presented"]; ++i)
        juce::Thread::sleep (50);

    EXPECT_TRUE ((bool) home.readStateObject()["presented"]);

    // Timed from this send, the owner must report no offer within 2.5 s.
    other->send ("action 1 0");

    const auto started = juce::Time::getMillisecondCounter();
    const auto cleared = owner->waitForSnapshot ([] (const auto& s) { return ! offers (s); }, rfenzo::test::hangLimitMilliseconds);
    const auto elapsedMs = (int) (juce::Time::getMillisecondCounter() - started);

    ASSERT_TRUE (cleared.has_value());
    EXPECT_FALSE (offers (*cleared));
    EXPECT_LT (elapsedMs, 2500) << "within about two seconds";

    // After clearing, the lease is released, presented is reset, a 32-character dismissal is
    // stored, and a reminder is set about three days ahead (259200 s minus slack).
    const auto state = home.readStateObject();
    EXPECT_EQ (state["owner"].toString(), "");
    EXPECT_FALSE ((bool) state["presented"]);
    EXPECT_EQ (state["dismissal"].toString().length(), 32);
    EXPECT_GT ((juce::int64) state["snoozeUntil"], test::secondsNow() + 259000);
}

TEST_F (UpdateInstances, AKilledOwnerLosesItsLeaseAfterFortyFiveSeconds)
{
    auto* owner = soleOfferer (3000);
    ASSERT_NE (owner, nullptr);
    auto* other = owner == first.get() ? second.get() : first.get();

    owner->kill();
    const auto killedAt = juce::Time::getMillisecondCounter();

    // The lease had at least 19 seconds left when the owner died.
    const auto early = other->waitForSnapshot (offers, 5000);
    // The test expects a snapshot back after 5 s, with the other peer still not offering.
    ASSERT_TRUE (early.has_value());
    EXPECT_FALSE (offers (*early)) << "the lease still holds";

    // Waits until the other peer reports an offer.
    const auto later = other->waitForSnapshot (offers, rfenzo::test::hangLimitMilliseconds);
    ASSERT_TRUE (later.has_value());
    EXPECT_TRUE (offers (*later)) << "the other process takes the lease over once it lapsed";

    // The time from the kill until the takeover must fall between 14 and 48 seconds. A lease never
    // reaches more than 45 seconds ahead (see the lease test in the service tests).
    const auto waitedMs = (int) (juce::Time::getMillisecondCounter() - killedAt);
    EXPECT_GE (waitedMs, 14000);
    EXPECT_LE (waitedMs, 48000);
}

// Kills a peer that keeps rewriting the state file, 25 times. The delays of 0 to 39 ms come from a
// generator seeded with 17, so every run repeats the same delays.
TEST (UpdateStateWrites, AProcessKilledWhileWritingNeverLeavesAStateThatFailsToParse)
{
    UpdateTestHome home;
    std::mt19937 random (17);

    for (int round = 0; round < 25; ++round)
    {
        UpdatePeerProcess writer (home.getFolder(), { "--write-storm" });
        ASSERT_EQ (writer.readLine (rfenzo::test::hangLimitMilliseconds).value_or ("none"), "WRITING");

        juce::Thread::sleep ((int) (random() % 40));
        writer.kill();

        const auto read = readState (home.getFiles().state);
        EXPECT_TRUE (read.existed);
        // The peer writes 60000 x's plus the round number, so a feed over 60000 characters and a
        // positive fetchedAt show a complete earlier write rather than a truncated or empty file.
        EXPECT_GT (read.object["feed"].toString().length(), 60000) << "round " << round << ": a whole state, not an empty one";
        EXPECT_GT ((juce::int64) read.object["fetchedAt"], 0) << "round " << round;
    }
}

TEST (UpdateStateReads, AStateFileThatIsNotUtf8ReadsAsAnEmptyState)
{
    UpdateTestHome home;
    const auto stateFile = home.getFiles().state;
    ASSERT_TRUE (stateFile.getParentDirectory().createDirectory());

    for (const auto& sample : rfenzo::test::invalidUtf8Samples())
    {
        SCOPED_TRACE (sample.name);
        // Each invalid sample sits inside an otherwise well-formed JSON string, so only the
        // encoding can make the read refuse it.
        const auto text = "{\"feed\": \"" + sample.bytes + "\", \"fetchedAt\": 5}";
        ASSERT_TRUE (stateFile.replaceWithData (text.data(), text.size()));

        const auto read = readState (stateFile);
        EXPECT_TRUE (read.existed);
        ASSERT_NE (read.object.getDynamicObject(), nullptr);
        // existed stays true and the object is empty but not null, so callers can tell an unusable
        // file from a missing one.
        EXPECT_TRUE (read.object.getDynamicObject()->getProperties().isEmpty()) << "nothing of the file is taken";
    }
}

} // namespace
} // namespace dvn::updates
