/*
 * Exercises the on-disk cache of a signed remote catalog and its signature, kept as named pairs
 * (current, previous, pending) in a "Catalog" folder under a fixture directory. Each test commits
 * byte pairs through the cache and reads the files of each pair back to see which pair holds what.
 * Failures are forced by a non-empty directory at a pair's file name, or by a link in place of the
 * folder, and the tests check the outcome code and that the current pair survives. One cache
 * object serves every step of a test, so the order of commits decides what each pair holds.
 */
#include "service/FenzoRemoteCatalogCache.h"

#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/RemoteCatalogFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace rfenzo
{
namespace
{
using Pair = FenzoRemoteCatalogCache::Pair;
using Outcome = FenzoRemoteCatalogCache::CommitOutcome;

// Wraps a C string's bytes without its terminator, so comparisons with file reads are byte for
// byte: bytes ("sig1") has size 4.
juce::MemoryBlock bytes (const char* text)
{
    return { text, std::strlen (text) };
}

class RemoteCatalogCacheTest : public ::testing::Test
{
protected:
    juce::MemoryBlock read (const juce::File& file) const   { return test::readFixtureBytes (file); }

    void expectPair (Pair pair, const char* catalog, const char* signature) const
    {
        EXPECT_EQ (read (cache.getCatalogFile (pair)), bytes (catalog));
        EXPECT_EQ (read (cache.getSignatureFile (pair)), bytes (signature));
    }

    // Pending is the staging pair; after a finished commit nothing may remain at its names.
    void expectNoPendingPair() const
    {
        EXPECT_FALSE (cache.getCatalogFile (Pair::pending).exists());
        EXPECT_FALSE (cache.getSignatureFile (Pair::pending).exists());
    }

    // A non-empty directory under a cache name: nothing can be renamed over it or delete it.
    void obstruct (const juce::File& file) const
    {
        // An ASSERT here only returns from this helper, not from the calling test.
        ASSERT_TRUE (file.getChildFile ("keep").create());
    }

    test::FixtureDirectory root { "rfenzo-catalog-cache" };
    // Points at a child of the fixture; the first test shows nothing is cached there at its start.
    FenzoRemoteCatalogCache cache { root.getChildFile ("Catalog") };
};

TEST_F (RemoteCatalogCacheTest, CommitsKeepTheLastPairAsPrevious)
{
    EXPECT_FALSE (cache.anyFileExists());

    ASSERT_EQ (cache.commit (bytes ("one"), bytes ("sig1")), Outcome::committed);
    expectPair (Pair::current, "one", "sig1");
    EXPECT_FALSE (cache.getCatalogFile (Pair::previous).exists());
    expectNoPendingPair();
    EXPECT_TRUE (cache.anyFileExists());

    // Trace: after "one", current is one and there is no previous; after "two", previous is one;
    // after "three", previous is two and "one" is gone, so only two pairs are kept.
    ASSERT_EQ (cache.commit (bytes ("two"), bytes ("sig2")), Outcome::committed);
    expectPair (Pair::current, "two", "sig2");
    expectPair (Pair::previous, "one", "sig1");
    expectNoPendingPair();

    ASSERT_EQ (cache.commit (bytes ("three"), bytes ("sig3")), Outcome::committed);
    expectPair (Pair::current, "three", "sig3");
    expectPair (Pair::previous, "two", "sig2");

    // The ".*" pattern matches dot-prefixed names, so any leftover temporary file of that form
    // would show here.
    const auto hidden = root.getChildFile ("Catalog").findChildFiles (juce::File::findFilesAndDirectories, false, ".*");
    EXPECT_TRUE (hidden.isEmpty()) << "no temporary file may stay behind";
}

TEST_F (RemoteCatalogCacheTest, ALinkAtTheCatalogFolderIsNeitherReadNorWrittenThrough)
{
    // Like every other content folder: the pair must never land wherever a link points.
    const auto elsewhere = root.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE (elsewhere.getChildFile ("remote-v1.json").replaceWithText ("planted"));
    test::makeFixtureSymbolicLink (elsewhere.getFullPathName(), root.getChildFile ("Catalog"));

    // With the folder replaced by a link, every entry point refuses: commit reports notCached
    // rather than writing through it.
    EXPECT_FALSE (cache.isFolderUsable());
    EXPECT_FALSE (cache.anyFileExists()) << "nothing behind the link counts as cached";
    EXPECT_EQ (cache.commit (bytes ("one"), bytes ("sig1")), Outcome::notCached);
    EXPECT_FALSE (cache.restorePrevious (bytes ("one"), bytes ("sig1")));

    // One child, unchanged, shows nothing was added, replaced or removed behind the link.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (elsewhere.getChildFile ("remote-v1.json").loadFileAsString(), "planted");
    EXPECT_TRUE (root.getChildFile ("Catalog").isSymbolicLink());
}

TEST_F (RemoteCatalogCacheTest, AFailedCommitLeavesTheCurrentPairInPlace)
{
    struct FailureCase
    {
        const char* description;
        Pair pair;
        bool signature;
        Outcome outcome;
    };

    // Obstructing the pending pair means nothing was staged (notCached); obstructing previous
    // means the staged pair could not be swapped in (notReplaced).
    const FailureCase cases[] = {
        { "pending catalog cannot be written", Pair::pending, false, Outcome::notCached },
        { "pending signature cannot be written", Pair::pending, true, Outcome::notCached },
        { "current catalog cannot be kept as previous", Pair::previous, false, Outcome::notReplaced },
        { "current signature cannot be kept as previous, after the catalog was", Pair::previous, true, Outcome::notReplaced },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // Each case starts from an empty folder holding one committed "old" pair, so no earlier
        // obstruction carries over.
        root.getChildFile ("Catalog").deleteRecursively();
        ASSERT_EQ (cache.commit (bytes ("old"), bytes ("sig-old")), Outcome::committed);
        obstruct (c.signature ? cache.getSignatureFile (c.pair) : cache.getCatalogFile (c.pair));

        EXPECT_EQ (cache.commit (bytes ("new"), bytes ("sig-new")), c.outcome);
        expectPair (Pair::current, "old", "sig-old");

        // When pending itself is obstructed its directory stays at the pending name, so that check
        // is skipped.
        if (c.pair != Pair::pending)
            expectNoPendingPair();
    }
}

TEST_F (RemoteCatalogCacheTest, RestoringThePreviousPairReplacesTheCurrentOne)
{
    ASSERT_EQ (cache.commit (bytes ("good"), bytes ("sig-good")), Outcome::committed);
    ASSERT_EQ (cache.commit (bytes ("bad"), bytes ("sig-bad")), Outcome::committed);

    ASSERT_TRUE (cache.restorePrevious (bytes ("good"), bytes ("sig-good")));
    expectPair (Pair::current, "good", "sig-good");

    // Removed first so a directory can be made at current's name; restore cannot rename over it
    // and returns false.
    cache.getCatalogFile (Pair::current).deleteFile();
    obstruct (cache.getCatalogFile (Pair::current));
    EXPECT_FALSE (cache.restorePrevious (bytes ("good"), bytes ("sig-good")));
}
} // namespace
} // namespace rfenzo
