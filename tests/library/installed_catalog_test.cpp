/*
 * Tests the catalog of installed Space Packs that scans the Spaces folder of a content folder and
 * publishes numbered, immutable snapshots of the manifests it accepts and the issues it finds.
 * CatalogFolder writes pack directories straight into Spaces and builds a catalog whose thread is
 * not started, so each refresh() is one synchronous scan. listing and issueList turn a snapshot
 * into string lists that can be compared. The single-scan tests cover how entries are ordered,
 * kept, conflicted, rejected and looked up. The thread tests check that refresh requests made
 * during a scan coalesce into one more scan, and that stopping and destruction join the thread.
 */
#include "library/FenzoInstalledSpaceCatalog.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/InvalidUtf8.h"
#include "tests/support/fixtures/PackSpec.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <sys/stat.h>
#include <mutex>

namespace rfenzo
{
namespace
{
using Code = FenzoSpacePackResultCode;
using test::PackSpec;

/** A content folder with packs written straight into "Spaces", and a catalog over it whose
    thread is not started, so each scan is one direct refresh. */
class CatalogFolder
{
public:
    // The catalog is built over the parent "content" folder, so this is the folder it scans.
    juce::File spaces() const         { return temporary.getChildFile ("content/Spaces"); }

    // Returns the written version folder, which tests keep so they can delete it or compare issue
    // paths against it.
    juce::File install (PackSpec spec, const juce::String& versionDirectoryName = {}) const
    {
        // The folder name defaults to the decimal pack version. A different name lets a test build
        // a path that disagrees with the signed identity, for example "3" for version 2.
        const auto name = versionDirectoryName.isNotEmpty() ? versionDirectoryName : juce::String (spec.packVersion);
        // Layout is Spaces/<spaceId>/<folder name>, the same two levels the catalog walks.
        return test::writePackDirectory (spec, spaces().getChildFile (spec.spaceId).getChildFile (name));
    }

    // Only the id and version differ from the default spec, so two packs built this way differ in
    // nothing else.
    static PackSpec pack (const char* spaceId, juce::uint32 packVersion)
    {
        PackSpec spec;
        spec.spaceId = spaceId;
        spec.packVersion = packVersion;
        return spec;
    }

    // "1.1.5" is the running version that packs are checked against: a pack whose
    // minimumPluginVersion is "1.2.0" is refused in the listing test. The thread test counts calls
    // to the callback to see how many scans ran.
    std::unique_ptr<FenzoInstalledSpaceCatalog> makeCatalog (std::function<void()> callback = {}) const
    {
        return std::make_unique<FenzoInstalledSpaceCatalog> (temporary.getChildFile ("content"), makeCompiledTrustedContentKeys(),
                                                             "1.1.5", FenzoSpacePackLimits(), std::move (callback));
    }

private:
    test::FixtureDirectory temporary;
};

// Entries appear as "spaceId/packVersion" in snapshot order and are not sorted, so comparing
// listings checks the catalog's own ordering.
juce::StringArray listing (const FenzoInstalledSpaceCatalogSnapshot& snapshot)
{
    juce::StringArray names;

    for (const auto& manifest : snapshot.manifests)
        names.add (manifest.spaceId + "/" + juce::String (manifest.packVersion));

    return names;
}

juce::StringArray issueList (const FenzoInstalledSpaceCatalogSnapshot& snapshot)
{
    juce::StringArray issues;

    for (const auto& issue : snapshot.issues)
        issues.add (issue.file.getParentDirectory().getFileName() + "/" + issue.file.getFileName()
                    + " " + juce::String ((int) issue.code) + " " + issue.message);

    // Passing false to sort makes the comparison case-sensitive.
    issues.sort (false);
    return issues;
}

// Before any refresh the catalog holds snapshot 0 with no manifests. The first scan sorts by id
// and then by version, giving a.room/1, b.hall/1, b.hall/2, whatever order the packs were written
// in.
TEST (InstalledSpaceCatalog, StartsEmptyAndSortsTheFirstScan)
{
    CatalogFolder folder;
    folder.install (CatalogFolder::pack ("b.hall", 2));
    folder.install (CatalogFolder::pack ("b.hall", 1));
    folder.install (CatalogFolder::pack ("a.room", 1));
    auto catalog = folder.makeCatalog();

    EXPECT_EQ (catalog->getSnapshot()->snapshotId, 0u);
    EXPECT_TRUE (catalog->getSnapshot()->manifests.empty());

    const auto first = catalog->refresh();
    EXPECT_EQ (first->snapshotId, 1u);
    EXPECT_EQ (listing (*first), juce::StringArray ("a.room/1", "b.hall/1", "b.hall/2"));
    EXPECT_TRUE (first->issues.empty());
    // getSnapshot hands out the same shared snapshot that refresh returned, not a copy.
    EXPECT_EQ (catalog->getSnapshot(), first);

    // Index 1 is b.hall/1 after sorting. Its installedDirectory is the version folder itself.
    const auto& listed = first->manifests[1];
    EXPECT_EQ (listed.installedDirectory, folder.spaces().getChildFile ("b.hall/1"));
    EXPECT_TRUE (listed.manifestSha256.isNotEmpty());
}

// Entries from earlier snapshots keep their positions, and new packs are added at the end
// regardless of how they sort.
TEST (InstalledSpaceCatalog, LaterScansAppendAndNeverDropOrReorder)
{
    CatalogFolder folder;
    // The b.hall version folder is kept so it can be deleted after the first two scans.
    const auto hall = folder.install (CatalogFolder::pack ("b.hall", 1));
    folder.install (CatalogFolder::pack ("c.stair", 1));
    auto catalog = folder.makeCatalog();
    const auto first = catalog->refresh();

    // A pack that sorts first arrives later: it goes last.
    folder.install (CatalogFolder::pack ("a.room", 1));
    const auto second = catalog->refresh();
    EXPECT_EQ (second->snapshotId, 2u);
    EXPECT_EQ (listing (*second), juce::StringArray ("b.hall/1", "c.stair/1", "a.room/1"));

    // A deleted pack keeps its entry and raises no issue.
    ASSERT_TRUE (hall.deleteRecursively());
    // The snapshot after the deletion still lists b.hall/1 in its old place and reports nothing
    // about it.
    const auto third = catalog->refresh();
    EXPECT_EQ (listing (*third), listing (*second));
    EXPECT_TRUE (third->issues.empty());

    // The first snapshot a reader still holds is untouched.
    EXPECT_EQ (listing (*first), juce::StringArray ("b.hall/1", "c.stair/1"));
}

// The same id and version installed again with different bytes keeps the digest recorded by the
// first scan. It raises one identity-conflict issue that points at the version folder.
TEST (InstalledSpaceCatalog, AChangedPackKeepsItsFirstEntryAndIsReported)
{
    CatalogFolder folder;
    const auto directory = folder.install (CatalogFolder::pack ("b.hall", 1));
    auto catalog = folder.makeCatalog();
    const auto firstDigest = catalog->refresh()->manifests[0].manifestSha256;

    // A different IR seed gives different file bytes under the same "b.hall/1" path, so only the
    // content changes.
    auto changed = CatalogFolder::pack ("b.hall", 1);
    changed.irSeed = 9;
    // The old folder is removed first so the new pack takes exactly the same path.
    ASSERT_TRUE (directory.deleteRecursively());
    folder.install (changed);

    const auto snapshot = catalog->refresh();
    ASSERT_EQ (snapshot->manifests.size(), 1u);
    EXPECT_EQ (snapshot->manifests[0].manifestSha256, firstDigest);
    ASSERT_EQ (snapshot->issues.size(), 1u);
    EXPECT_EQ (snapshot->issues[0].code, Code::identityConflict);
    EXPECT_EQ (snapshot->issues[0].message, "An immutable installed Space Pack changed during this session.");
    EXPECT_EQ (snapshot->issues[0].file, directory);
}

// One scan over a tree of bad names, mismatched folders, links and stray files lists only a.room/1
// and b.hall/7. It reports one issue per rejected directory and none for stray plain files.
TEST (InstalledSpaceCatalog, ReportsEveryDirectoryItCannotList)
{
    CatalogFolder folder;
    folder.install (CatalogFolder::pack ("a.room", 1));
    // "007" is accepted as the folder for version 7, while "0" and "1a" below are rejected as
    // version paths.
    folder.install (CatalogFolder::pack ("b.hall", 7), "007");
    folder.install (CatalogFolder::pack ("c.stair", 1), "0");
    folder.install (CatalogFolder::pack ("d.plate", 1), "1a");
    // Version 2 stored in a folder named "3" is a well-formed path that disagrees with the signed
    // version.
    folder.install (CatalogFolder::pack ("e.cave", 2), "3");
    // A pack whose signed id is f.tunnel is written under g.tunnel, so the id in the path and the
    // id in the manifest differ.
    test::writePackDirectory (CatalogFolder::pack ("f.tunnel", 1), folder.spaces().getChildFile ("g.tunnel/1"));

    auto newer = CatalogFolder::pack ("h.newer", 1);
    // This is above the "1.1.5" the catalog runs as, so the pack is refused.
    newer.minimumPluginVersion = "1.2.0";
    folder.install (newer);

    auto broken = CatalogFolder::pack ("i.broken", 1);
    // Removing one IR file leaves the manifest naming a file that is not there.
    broken.editFiles = [] (test::PackFiles& files) { files.erase ("ir/m2s.wav"); };
    folder.install (broken);

    // An empty folder whose name is not a valid identity still produces an issue.
    folder.spaces().getChildFile ("Bad_Id/1").createDirectory();
    // A symbolic link used as a space folder and another used as a version folder are each
    // reported as invalid paths, even though both point at a valid pack.
    test::makeFixtureSymbolicLink (folder.spaces().getChildFile ("a.room").getFullPathName(), folder.spaces().getChildFile ("j.alias"));
    test::makeFixtureSymbolicLink ("1", folder.spaces().getChildFile ("a.room/2"));
    // Neither stray file appears in the expected issues: plain files at these levels are ignored.
    test::writeFixtureFile (folder.spaces().getChildFile ("notes.txt"), juce::MemoryBlock ("x", 1));
    test::writeFixtureFile (folder.spaces().getChildFile ("a.room/readme"), juce::MemoryBlock ("x", 1));

    auto catalog = folder.makeCatalog();
    const auto snapshot = catalog->refresh();

    EXPECT_EQ (listing (*snapshot), juce::StringArray ("a.room/1", "b.hall/7"));

    const juce::StringArray expected {
        "Spaces/Bad_Id 2 Installed Space Pack identity path is invalid.",
        "Spaces/j.alias 2 Installed Space Pack identity path is invalid.",
        "a.room/2 2 Installed Space Pack version path is invalid.",
        "c.stair/0 2 Installed Space Pack version path is invalid.",
        "d.plate/1a 2 Installed Space Pack version path is invalid.",
        "e.cave/3 13 Installed path disagrees with the signed pack identity.",
        "g.tunnel/1 13 Installed path disagrees with the signed pack identity.",
        "h.newer/1 12 Installed Space Pack requires a newer R-Fenzo version.",
        "i.broken/1 9 Installed pack contains missing, duplicate, or unreferenced files.",
    };
    // The joined list is streamed on failure so the whole actual set shows at once.
    EXPECT_EQ (issueList (*snapshot), expected) << issueList (*snapshot).joinIntoString ("\n");
}

// Each invalid UTF-8 sample is used as a space folder name, as a version folder name inside
// a.room, and as a file name inside b.hall/1. The folders are skipped without an issue, but the
// stray file makes b.hall/1 refused as unlistable.
TEST (InstalledSpaceCatalog, NamesThatAreNotUtf8AreSkippedWhereverTheyAre)
{
    CatalogFolder folder;
    folder.install (CatalogFolder::pack ("a.room", 1));
    const auto badPack = folder.install (CatalogFolder::pack ("b.hall", 1));
    const auto spaces = folder.spaces().getFullPathName().toStdString();

    // Every sample as a space folder, as a version folder and as a stray file inside a pack.
    for (const auto& sample : test::invalidUtf8Samples())
    {
        // Samples are cut to 200 bytes so mkdir does not fail on name length instead of on the
        // content.
        const auto name = sample.bytes.substr (0, 200);  // a file name holds at most 255 bytes
        // POSIX calls are used because the names must reach the file system as raw bytes, not as
        // text.
        ASSERT_EQ (::mkdir ((spaces + "/" + name).c_str(), 0755), 0) << sample.name;
        ASSERT_EQ (::mkdir ((spaces + "/a.room/" + name).c_str(), 0755), 0) << sample.name;
        std::ofstream ((badPack.getFullPathName().toStdString() + "/" + name).c_str()) << "stray";
    }

    auto catalog = folder.makeCatalog();
    const auto snapshot = catalog->refresh();

    EXPECT_EQ (listing (*snapshot), juce::StringArray ("a.room/1"));
    EXPECT_EQ (issueList (*snapshot).joinIntoString ("\n"), "b.hall/1 9 Installed pack files could not be listed.")
        << "a pack holding a name that is not text is refused; folders with such names are skipped";
}

// When the Spaces folder is missing, a scan still publishes a new snapshot with a new id. It
// carries the previous manifest list and drops the previous issues.
TEST (InstalledSpaceCatalog, WithoutSpacesEveryScanRepublishesThePreviousList)
{
    CatalogFolder folder;
    auto catalog = folder.makeCatalog();

    const auto empty = catalog->refresh();
    EXPECT_EQ (empty->snapshotId, 1u);
    EXPECT_TRUE (empty->manifests.empty());
    EXPECT_TRUE (empty->issues.empty());

    folder.install (CatalogFolder::pack ("a.room", 1));
    folder.spaces().getChildFile ("Bad_Id").createDirectory();
    const auto listed = catalog->refresh();
    EXPECT_EQ (listing (*listed), juce::StringArray ("a.room/1"));
    EXPECT_FALSE (listed->issues.empty());

    ASSERT_TRUE (folder.spaces().deleteRecursively());
    const auto republished = catalog->refresh();
    // Three refreshes give ids 1, 2 and 3, so an empty scan still advances the id.
    EXPECT_EQ (republished->snapshotId, 3u);
    EXPECT_EQ (listing (*republished), juce::StringArray ("a.room/1"));
    EXPECT_TRUE (republished->issues.empty());
}

// findExact needs the id, the version and both digests to match. findLatest compares versions as
// numbers, so 12 beats 3 even though "12" sorts before "3" as text.
TEST (InstalledSpaceCatalog, FindsExactPacksAndTheLatestVersion)
{
    CatalogFolder folder;
    folder.install (CatalogFolder::pack ("b.hall", 3));
    folder.install (CatalogFolder::pack ("b.hall", 12));
    folder.install (CatalogFolder::pack ("a.room", 1));
    auto catalog = folder.makeCatalog();
    const auto snapshot = catalog->refresh();

    // Sorted order is a.room/1, b.hall/3, b.hall/12, so index 2 is version 12.
    const auto& hall = snapshot->manifests[2];
    ASSERT_EQ (hall.packVersion, 12u);
    EXPECT_EQ (snapshot->findExact ("b.hall", 12, hall.manifestSha256, hall.responseSetSha256), &hall);
    // Appending a character to a response-set digest guarantees it matches nothing, so only that
    // field differs from the exact key.
    EXPECT_EQ (snapshot->findExact ("b.hall", 12, hall.manifestSha256, snapshot->manifests[0].responseSetSha256 + "0"), nullptr);
    EXPECT_EQ (snapshot->findExact ("b.hall", 3, hall.manifestSha256, hall.responseSetSha256), nullptr);
    EXPECT_EQ (snapshot->findLatest ("b.hall"), &hall);
    EXPECT_EQ (snapshot->findLatest ("a.room"), &snapshot->manifests[0]);
    EXPECT_EQ (snapshot->findLatest ("c.none"), nullptr);
}

//==============================================================================
TEST (InstalledSpaceCatalogThread, RequestsDuringAScanLeadToExactlyOneMoreScan)
{
    // The background scans run on the catalog's own thread, and its callback blocks that thread so
    // requests can be made while a scan is still running.
    CatalogFolder folder;
    folder.install (CatalogFolder::pack ("a.room", 1));

    std::mutex mutex;
    std::condition_variable changed;
    int callbacks = 0;
    bool releaseFirst = false;

    // The first call waits until it is released. The second call finds callbacks above 1 and
    // returns at once, so only the first scan is held.
    auto catalog = folder.makeCatalog ([&]
    {
        std::unique_lock lock (mutex);
        ++callbacks;
        changed.notify_all();
        // Hold the thread inside its first round so that requests pile up meanwhile.
        changed.wait (lock, [&] { return callbacks > 1 || releaseFirst; });
    });

    // The thread starts a scan on its own here; no refresh request is needed for the first
    // callback.
    ASSERT_TRUE (catalog->startBackgroundScanning());

    {
        std::unique_lock lock (mutex);
        // The test waits up to 30 s for the first callback, so the requests below are known to
        // arrive during that scan.
        ASSERT_TRUE (changed.wait_for (lock, std::chrono::seconds (30), [&] { return callbacks == 1; }));
    }

    // Two requests arrive while the thread is held, and they must collapse into a single further
    // scan.
    catalog->requestRefresh();
    catalog->requestRefresh();

    {
        std::unique_lock lock (mutex);
        // This releases the first callback and then waits for the second.
        releaseFirst = true;
        changed.notify_all();
        ASSERT_TRUE (changed.wait_for (lock, std::chrono::seconds (30), [&] { return callbacks == 2; }));
    }

    // Several idle rounds of the thread: no third scan may follow.
    juce::Thread::sleep (800);
    catalog->stopAndJoin();

    EXPECT_EQ (callbacks, 2);
    // The snapshot id matches the two scans, so no scan ran without calling back.
    EXPECT_EQ (catalog->getSnapshot()->snapshotId, 2u);
    EXPECT_EQ (listing (*catalog->getSnapshot()), juce::StringArray ("a.room/1"));
}

// Calling stopAndJoin twice must return, and destroying a catalog whose thread is still running
// must stop it too.
TEST (InstalledSpaceCatalogThread, StopsWhenAskedAndOnDestruction)
{
    CatalogFolder folder;
    auto catalog = folder.makeCatalog();
    ASSERT_TRUE (catalog->startBackgroundScanning());
    catalog->stopAndJoin();
    catalog->stopAndJoin();

    auto running = folder.makeCatalog();
    ASSERT_TRUE (running->startBackgroundScanning());
    running.reset();
}
} // namespace
} // namespace rfenzo
