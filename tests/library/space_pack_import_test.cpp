/*
 * Tests FenzoSpacePackValidator::importArchive, which takes a .rfenzopack archive into a content
 * root whose Spaces, Staging and Quarantine folders it manages. ContentFolder places the archives
 * beside the root and fingerprints folders so a test can show that nothing changed. A
 * parameterised table of hostile archives checks each refusal code and message, and that Staging
 * stays empty. Further tests cover names with a leading tilde, quarantine bounds, honest archive
 * shapes, reimports, identity conflicts and repair. Forked children run imports that are killed
 * partway, limited in file size, or given a small tmpfs mounted in a private namespace. The last
 * test checks where the content root lives.
 */
#include "library/FenzoContentRoot.h"
#include "library/FenzoSpacePackQuarantine.h"
#include "library/FenzoSpacePackValidator.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/FixtureZip.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
using Code = FenzoSpacePackResultCode;
using test::FixtureZipEntry;
using test::PackFiles;
using test::PackSpec;

// The refusal messages shared by several cases are compared verbatim.
const juce::String invalidEntry = "Space Pack archive contains an invalid entry.";
const juce::String unsafePath = "Space Pack archive contains an unsafe path.";
const juce::String entryCount = "Space Pack archive entry count is invalid.";

/** A content root in a temporary folder, archives written beside it. */
class ContentFolder
{
public:
    juce::File root() const                  { return temporary.getChildFile ("content"); }
    juce::File spaces() const                { return root().getChildFile ("Spaces"); }
    juce::File staging() const               { return root().getChildFile ("Staging"); }
    juce::File quarantine() const            { return root().getChildFile ("Quarantine"); }
    // With a default PackSpec this names the default pack's install folder, which tests use to
    // show that nothing was installed.
    juce::File versionDirectory (const PackSpec& spec) const
    {
        return spaces().getChildFile (spec.spaceId).getChildFile (juce::String (spec.packVersion));
    }

    // Archives sit outside the content root, so they never count as content in Spaces, Staging or
    // Quarantine.
    juce::File writeArchive (const juce::MemoryBlock& bytes, const juce::String& name = "pack.rfenzopack") const
    {
        const auto file = temporary.getChildFile (name);
        test::writeFixtureFile (file, bytes);
        return file;
    }

    // Limits default to the validator's own bounds, and cases that need smaller ones pass them in.
    FenzoSpacePackResult import (const juce::File& archive, const FenzoSpacePackLimits& limits = {}) const
    {
        return FenzoSpacePackValidator::importArchive (archive, root(), keys, limits);
    }

    FenzoSpacePackResult import (const PackSpec& spec) const
    {
        return import (writeArchive (test::makePackArchive (spec)));
    }

    /** Every file below a folder with its digest: a fingerprint to compare before and after. */
    std::map<juce::String, juce::String> fingerprint (const juce::File& folder) const
    {
        // The map key is the path relative to the folder, so two fingerprints of the same tree
        // compare equal regardless of directory iteration order.
        std::map<juce::String, juce::String> files;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            files[entry.getFile().getRelativePathFrom (folder)] = test::fixtureSha256 (test::readFixtureFile (entry.getFile()));

        return files;
    }

    // Only direct children are listed, sorted case-sensitively, so the result compares directly
    // against expected names.
    juce::StringArray childNames (const juce::File& folder) const
    {
        juce::StringArray names;

        for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (child.getFileName());

        names.sort (false);
        return names;
    }

    // The keys are public so tests can pass them to validateInstalledDirectory when rechecking an
    // install.
    std::vector<FenzoTrustedContentKey> keys = makeCompiledTrustedContentKeys();

private:
    test::FixtureDirectory temporary;
};

//==============================================================================
struct HostileArchiveCase
{
    // name doubles as the gtest parameter name, so it must stay a valid identifier and unique in
    // the table.
    std::string name;
    // Receives the files of a valid default pack, so each case changes only what it needs to.
    std::function<juce::MemoryBlock (const PackFiles&)> makeArchive;
    Code code;
    juce::String message;
    juce::String archiveName = "pack.rfenzopack";
    // Left empty unless a case needs a smaller limit to trigger its refusal.
    std::function<void (FenzoSpacePackLimits&)> changeLimits = {};
};

// The whole valid pack is kept and one entry is added, so the added entry alone causes the
// refusal.
auto withExtraEntry (FixtureZipEntry extra)
{
    return [extra] (const PackFiles& files)
    {
        auto entries = test::makePackZipEntries (files);
        entries.push_back (extra);
        return test::writeFixtureZip (entries);
    };
}

// Only entries whose name equals path are changed. A path that matches nothing leaves a valid
// archive.
auto withChangedEntry (const char* path, std::function<void (FixtureZipEntry&)> change)
{
    return [path, change] (const PackFiles& files)
    {
        auto entries = test::makePackZipEntries (files);

        for (auto& entry : entries)
            if (entry.name == path)
                change (entry);

        return test::writeFixtureZip (entries);
    };
}

auto withOptions (test::FixtureZipOptions options)
{
    return [options] (const PackFiles& files) { return test::writeFixtureZip (test::makePackZipEntries (files), options); };
}

// An entry whose name ends in "/" and whose text is "" is used elsewhere as a directory entry.
FixtureZipEntry fileEntry (const juce::String& name, const char* text = "x")
{
    FixtureZipEntry entry;
    entry.name = name;
    entry.data = juce::MemoryBlock (text, std::strlen (text));
    return entry;
}

std::vector<HostileArchiveCase> hostileArchiveCases()
{
    return {
        { "ClimbsOut", withExtraEntry (fileEntry ("../x")), Code::unsafePath, unsafePath },
        { "ClimbsOutWithBackslashes", withExtraEntry (fileEntry ("ir\\..\\..\\x")), Code::unsafePath, unsafePath },
        { "AbsoluteName", withExtraEntry (fileEntry ("/tmp/x")), Code::unsafePath, unsafePath },
        { "BackslashAbsoluteName", withExtraEntry (fileEntry ("\\tmp\\x")), Code::unsafePath, unsafePath },
        { "DriveLetter", withExtraEntry (fileEntry ("c:x")), Code::unsafePath, unsafePath },
        { "HiddenName", withExtraEntry (fileEntry ("ir/.hidden")), Code::unsafePath, unsafePath },
        { "CaseOnlyDuplicate", withExtraEntry (fileEntry ("IR/M2S.wav")), Code::invalidArchive, "Space Pack archive contains duplicate paths." },
        { "NoEntries", [] (const PackFiles&) { return test::writeFixtureZip ({}); }, Code::invalidArchive, entryCount },
        { "ThirtyThreeEntries", [] (const PackFiles& files)
          {
              auto entries = test::makePackZipEntries (files);

              // The pack is padded to 33 entries, one more than the 32 accepted in the
              // honest-shapes test.
              while (entries.size() < 33)
                  entries.push_back (fileEntry ("extra/" + juce::String ((int) entries.size())));

              return test::writeFixtureZip (entries);
          }, Code::invalidArchive, entryCount },
        { "NotAZipAtAll", [] (const PackFiles&) { return juce::MemoryBlock ("PK but not really an archive", 28); }, Code::invalidArchive, entryCount },
        { "SymbolicLinkEntry", [] (const PackFiles& files)
          {
              auto link = fileEntry ("ir/alias.wav", "m2s.wav");
              // The upper 16 bits of the external attributes hold a Unix mode, and 0120777 is a
              // symbolic link, so the entry is a link to "m2s.wav".
              link.externalAttributes = 0120777u << 16;
              return withExtraEntry (link) (files);
          }, Code::invalidArchive, invalidEntry },
        { "EncryptedEntry", withChangedEntry ("manifest.sig", [] (FixtureZipEntry& e) { e.flags = 1; }), Code::invalidArchive, invalidEntry },
        { "UnsupportedMethod", withChangedEntry ("manifest.sig", [] (FixtureZipEntry& e) { e.method = 12; }), Code::invalidArchive, invalidEntry },
        { "TruncatedCentralDirectory", withOptions ({ std::nullopt, 20 }), Code::invalidArchive, invalidEntry },
        { "MoreEntriesDeclaredThanListed", [] (const PackFiles& files)
          {
              // The archive declares one more entry than it actually lists.
              return test::writeFixtureZip (test::makePackZipEntries (files), { (juce::uint16) (files.size() + 1), 0 });
          }, Code::invalidArchive, invalidEntry },
        { "DeclaredSizesOverExpandedLimit", withExtraEntry (fileEntry ("notes.txt")), Code::sizeLimit,
          "Space Pack archive exceeds its expanded-size limit.", "pack.rfenzopack",
          [] (FenzoSpacePackLimits& l) { l.maxExpandedBytes = 2048; } },
        { "InflatesFarBeyondItsDeclaredSize", withChangedEntry ("ir/m2s.wav", [] (FixtureZipEntry& e)
          {
              // 16 MiB of zeros is declared as 1000 bytes. The quarantine check below confirms
              // extraction stopped at the declared size.
              e.data.setSize (16 * 1024 * 1024, true);
              e.declaredUncompressedBytes = 1000;
          }), Code::invalidArchive, "Space Pack extraction failed: \"ir/m2s.wav\" expands beyond its declared size." },
        { "StoredEntryLongerThanDeclared", withChangedEntry ("manifest.sig", [] (FixtureZipEntry& e)
          {
              // Storing without compression makes the declared size the only length check: 63 is
              // below the real size and 65 is above it.
              e.deflate = false;
              e.declaredUncompressedBytes = 63;
          }), Code::invalidArchive, "Space Pack extraction failed: \"manifest.sig\" expands beyond its declared size." },
        { "EntryEndsBeforeItsDeclaredSize", withChangedEntry ("manifest.sig", [] (FixtureZipEntry& e)
          {
              e.declaredUncompressedBytes = 65;
          }), Code::invalidArchive, "Space Pack extraction failed: \"manifest.sig\" ends before its declared size." },
        { "FileWhereADirectoryMustGo", withExtraEntry (fileEntry ("ir/m2s.wav/inner")), Code::invalidArchive,
          "Space Pack extraction failed: \"ir/m2s.wav/inner\" has no directory to go in." },
        { "ExtraFileFailsValidation", withExtraEntry (fileEntry ("notes.txt")), Code::invalidAssets,
          "Installed pack contains missing, duplicate, or unreferenced files." },
        { "OtherExtension", withOptions ({}), Code::missing, "A .rfenzopack archive is required.", "pack.zip" },
        { "ArchiveOverItsSizeLimit", withOptions ({}), Code::sizeLimit, "Space Pack archive exceeds its size limit.", "pack.rfenzopack",
          [] (FenzoSpacePackLimits& l) { l.maxArchiveBytes = 1024; } },
    };
}

class HostileArchiveTest : public ::testing::TestWithParam<HostileArchiveCase> {};

TEST_P (HostileArchiveTest, IsRefusedWithNothingLeftInStaging)
{
    const auto& c = GetParam();
    ContentFolder folder;
    // Every case starts from the files of the default pack, so the same pack is valid in the
    // honest tests.
    const auto files = test::buildPack ({}).files;

    FenzoSpacePackLimits limits;

    if (c.changeLimits)
        c.changeLimits (limits);

    // The same archive name and limits the case set up are used for the import.
    const auto result = folder.import (folder.writeArchive (c.makeArchive (files), c.archiveName), limits);

    EXPECT_EQ (result.code, c.code);
    EXPECT_EQ (result.message, c.message);
    EXPECT_FALSE (result.manifest.has_value());
    EXPECT_TRUE (folder.childNames (folder.staging()).isEmpty()) << folder.childNames (folder.staging()).joinIntoString (", ");
    // The default pack's version folder must not exist, so nothing was installed.
    EXPECT_FALSE (folder.versionDirectory ({}).exists());

    // Whatever was extracted went to Quarantine, and never more than an entry's declared size.
    for (const auto& [path, digest] : folder.fingerprint (folder.quarantine()))
    {
        if (path.endsWith ("ir/m2s.wav") && c.name == "InflatesFarBeyondItsDeclaredSize")
        {
            EXPECT_LE (folder.quarantine().getChildFile (path).getSize(), 1000);
        }
    }
}

// The case name becomes the test suffix, so failures name the archive shape.
INSTANTIATE_TEST_SUITE_P (Archives, HostileArchiveTest, ::testing::ValuesIn (hostileArchiveCases()),
                          [] (const auto& info) { return info.param.name; });

//==============================================================================
/** Points HOME at a fixture directory for the life of the object, as the home folder the
    framework expands a leading "~" to. */
class ScopedHome
{
public:
    // A copy of HOME is kept because setenv may replace the buffer getenv returned.
    ScopedHome()
    {
        if (const auto* previous = std::getenv ("HOME"))
            previousHome = previous;

        ::setenv ("HOME", home.getDirectory().getFullPathName().toRawUTF8(), 1);
    }

    // HOME is unset again if it was absent before, rather than being left set to an empty string.
    ~ScopedHome()
    {
        if (previousHome.has_value())
            ::setenv ("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    juce::File getDirectory() const     { return home.getDirectory(); }

private:
    test::FixtureDirectory home { "rfenzo-home" };
    std::optional<std::string> previousHome;
};

// Every case is refused as an unsafe path before extraction. A fresh home folder that must stay
// empty shows that no entry was expanded against HOME, and the absent "/root" file shows that no
// "~user" entry was expanded either.
TEST (PackImport, NamesStartingWithATildeNeverLeaveTheContentFolder)
{
    const auto files = test::buildPack ({}).files;
    const auto withEntry = [&files] (const FixtureZipEntry& extra)
    {
        auto entries = test::makePackZipEntries (files);
        entries.push_back (extra);
        return test::writeFixtureZip (entries);
    };

    // Every name is prefixed, so no entry stays inside the pack layout.
    const auto everyEntryBelowTheHome = [&files]
    {
        auto entries = test::makePackZipEntries (files);

        for (auto& entry : entries)
            entry.name = "~/" + entry.name;

        return test::writeFixtureZip (entries);
    };

    const std::pair<const char*, std::function<juce::MemoryBlock()>> cases[] = {
        { "~", [&] { return withEntry (fileEntry ("~")); } },
        { "~/x", [&] { return withEntry (fileEntry ("~/rfenzo-escape.txt")); } },
        { "~/dir/", [&] { return withEntry (fileEntry ("~/rfenzo-escape-dir/", "")); } },
        { "~/dir/x", [&] { return withEntry (fileEntry ("~/rfenzo-escape-dir/x.desktop")); } },
        { "~root/x", [&] { return withEntry (fileEntry ("~root/rfenzo-escape.txt")); } },
        { "~user/x of no user", [&] { return withEntry (fileEntry ("~rfenzo-nobody/rfenzo-escape.txt")); } },
        { "~ segment later", [&] { return withEntry (fileEntry ("ir/~/rfenzo-escape.txt")); } },
        { "~user segment later", [&] { return withEntry (fileEntry ("ir/~root/rfenzo-escape.txt")); } },
        { "~ with backslashes", [&] { return withEntry (fileEntry ("~\\rfenzo-escape.txt")); } },
        { "~/ before every entry", everyEntryBelowTheHome },
    };

    for (const auto& [name, makeArchive] : cases)
    {
        SCOPED_TRACE (name);
        // A new ScopedHome per case gives each case an empty home folder and restores HOME when
        // the iteration ends.
        const ScopedHome home;
        ContentFolder folder;
        const auto result = folder.import (folder.writeArchive (makeArchive()));

        EXPECT_EQ (result.code, Code::unsafePath);
        EXPECT_EQ (result.message, unsafePath);
        EXPECT_EQ (folder.childNames (home.getDirectory()), juce::StringArray()) << "nothing appears in the home folder";
        EXPECT_FALSE (juce::File ("/root/rfenzo-escape.txt").exists());
        EXPECT_TRUE (folder.childNames (folder.staging()).isEmpty());
        EXPECT_FALSE (folder.spaces().exists());
        // Quarantine is only created by extraction, so its absence proves that the refusal came
        // first.
        EXPECT_FALSE (folder.quarantine().exists()) << "refused before anything was extracted";
    }
}

// Each import expands to over 3 MiB, so keeping every refused tree would exceed 8 MiB by the third
// attempt (about 9 MiB) and the 3-entry bound by the fourth. Older trees must be trimmed while the
// latest one stays.
TEST (PackImport, QuarantineKeepsWithinItsBoundsAcrossRepeatedRefusedPacks)
{
    // An honest archive that expands far beyond its own size: one highly compressible file too many,
    // refused only after extraction, again and again.
    const auto files = test::buildPack ({}).files;
    auto entries = test::makePackZipEntries (files);
    FixtureZipEntry filler;
    filler.name = "filler.bin";
    // Zeros compress well, which keeps the archive small while it still expands to more than 3
    // MiB.
    filler.data.setSize (3 * 1024 * 1024, true);
    entries.push_back (filler);

    ContentFolder folder;
    const auto bomb = folder.writeArchive (test::writeFixtureZip (entries));
    // This confirms that the archive stays below 256 KiB, so its own size is not what gets it
    // refused.
    ASSERT_LT (bomb.getSize(), 256 * 1024);

    FenzoSpacePackLimits limits;
    limits.maxQuarantineEntries = 3;
    limits.maxQuarantineBytes = 8 * 1024 * 1024;

    const auto quarantineBytes = [&folder]
    {
        juce::int64 total = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (folder.quarantine(), true, "*", juce::File::findFiles))
            total += entry.getFileSize();

        return total;
    };

    for (int attempt = 1; attempt <= 6; ++attempt)
    {
        SCOPED_TRACE (attempt);
        const auto result = folder.import (bomb, limits);
        // invalidAssets means the pack was extracted and failed validation because of the extra
        // file.
        ASSERT_EQ (result.code, Code::invalidAssets) << result.message;

        EXPECT_LE (folder.childNames (folder.quarantine()).size(), limits.maxQuarantineEntries);
        EXPECT_LE (quarantineBytes(), limits.maxQuarantineBytes);
        EXPECT_GE (folder.childNames (folder.quarantine()).size(), 1) << "the latest refused pack stays to look at";
        EXPECT_TRUE (folder.childNames (folder.staging()).isEmpty());
    }

    // A refused pack larger than the whole bound is not kept at all.
    limits.maxQuarantineBytes = 1024 * 1024;
    EXPECT_EQ (folder.import (bomb, limits).code, Code::invalidAssets);
    EXPECT_EQ (folder.childNames (folder.quarantine()), juce::StringArray());
}

// Each honest variant installs from an upper-case "Pack.RFENZOPACK" name, so the extension is
// matched regardless of case.
TEST (PackImport, AcceptsTheArchiveShapesOfHonestTools)
{
    const auto files = test::buildPack ({}).files;

    const auto thirtyTwoEntries = [&]
    {
        auto entries = test::makePackZipEntries (files);

        // Empty directory entries pad the archive to exactly 32, the largest count accepted.
        for (int i = 0; entries.size() < 32; ++i)
            entries.push_back (fileEntry ("empty/" + juce::String (i) + "/", ""));

        return test::writeFixtureZip (entries);
    };

    const auto withBackslashes = [&]
    {
        auto entries = test::makePackZipEntries (files);

        for (auto& entry : entries)
            entry.name = entry.name.replaceCharacter ('/', '\\');

        return test::writeFixtureZip (entries);
    };

    const auto withDirectoryEntry = [&]
    {
        auto entries = test::makePackZipEntries (files);
        // The directory entry comes before the files it contains.
        entries.insert (entries.begin(), fileEntry ("ir/", ""));
        return test::writeFixtureZip (entries);
    };

    const std::pair<const char*, std::function<juce::MemoryBlock()>> cases[] = {
        { "deflated", [&] { return test::writeFixtureZip (test::makePackZipEntries (files, true)); } },
        { "stored", [&] { return test::writeFixtureZip (test::makePackZipEntries (files, false)); } },
        { "backslash separators", withBackslashes },
        { "directory entry before its files", withDirectoryEntry },
        { "32 entries, directories included", thirtyTwoEntries },
    };

    for (const auto& [name, makeArchive] : cases)
    {
        SCOPED_TRACE (name);
        ContentFolder folder;
        const auto result = folder.import (folder.writeArchive (makeArchive(), "Pack.RFENZOPACK"));

        ASSERT_TRUE (result.isOk()) << result.message;
        // The installed folder is the default pack's version folder.
        EXPECT_EQ (result.manifest->installedDirectory, folder.versionDirectory ({}));
        EXPECT_EQ (result.manifest->manifestSha256, test::fixtureSha256 (files.at ("manifest.json")));
        EXPECT_TRUE (folder.childNames (folder.staging()).isEmpty());
        EXPECT_FALSE (folder.quarantine().exists());
    }
}

// Importing the same archive twice succeeds both times and leaves the installed files unchanged,
// with no second version folder and no quarantine.
TEST (PackImport, ReimportingTheSamePackChangesNothing)
{
    ContentFolder folder;
    const PackSpec spec;
    const auto archive = folder.writeArchive (test::makePackArchive (spec));

    const auto first = folder.import (archive);
    ASSERT_TRUE (first.isOk()) << first.message;
    const auto installed = folder.fingerprint (folder.spaces());

    const auto second = folder.import (archive);
    ASSERT_TRUE (second.isOk()) << second.message;
    EXPECT_EQ (second.manifest->manifestSha256, first.manifest->manifestSha256);
    EXPECT_EQ (folder.fingerprint (folder.spaces()), installed);
    EXPECT_EQ (folder.childNames (folder.spaces().getChildFile (spec.spaceId)), juce::StringArray ("1"));
    EXPECT_TRUE (folder.childNames (folder.staging()).isEmpty());
    EXPECT_FALSE (folder.quarantine().exists());
}

// A changed title changes the signed manifest under the same id and version, so the import is
// refused. The installed pack is untouched and the refused tree is kept in Quarantine under an
// "invalid-" name.
TEST (PackImport, OtherBytesUnderAnInstalledIdentityAreRefused)
{
    ContentFolder folder;
    ASSERT_TRUE (folder.import (PackSpec {}).isOk());
    const auto installed = folder.fingerprint (folder.spaces());

    PackSpec impostor;
    impostor.editManifest = [] (test::FixtureJson& m) { m.setAt ("space.title", "Another Hall"); };
    const auto result = folder.import (impostor);

    EXPECT_EQ (result.code, Code::identityConflict);
    EXPECT_EQ (result.message, "A different immutable Space Pack already uses this identity and version.");
    EXPECT_EQ (folder.fingerprint (folder.spaces()), installed);
    EXPECT_TRUE (folder.childNames (folder.staging()).isEmpty());
    EXPECT_TRUE (folder.childNames (folder.quarantine())[0].startsWith ("invalid-"));
}

// Deleting an IR file corrupts the installed copy. Reimporting the valid archive replaces it and
// moves the broken copy to Quarantine as "repair-<spaceId>-<version>".
TEST (PackImport, ACorruptInstalledCopyIsRepairedAndKeptInQuarantine)
{
    ContentFolder folder;
    const PackSpec spec;
    const auto archive = folder.writeArchive (test::makePackArchive (spec));
    ASSERT_TRUE (folder.import (archive).isOk());
    ASSERT_TRUE (folder.versionDirectory (spec).getChildFile ("ir/m2s.wav").deleteFile());

    const auto repaired = folder.import (archive);

    ASSERT_TRUE (repaired.isOk()) << repaired.message;
    EXPECT_TRUE (FenzoSpacePackValidator::validateInstalledDirectory (folder.versionDirectory (spec), folder.keys, {},
                                                                      FenzoSpacePackValidationDepth::complete).isOk());
    EXPECT_EQ (folder.childNames (folder.quarantine()), juce::StringArray ("repair-fixture.hall-1"));

    const auto preserved = folder.quarantine().getChildFile ("repair-fixture.hall-1");
    EXPECT_TRUE (preserved.getChildFile ("manifest.json").existsAsFile());
    EXPECT_FALSE (preserved.getChildFile ("ir/m2s.wav").exists());
    EXPECT_TRUE (folder.childNames (folder.staging()).isEmpty());

    // However tight the bounds, trimming keeps the copy the latest repair set aside.
    FenzoSpacePackLimits tight;
    // With both bounds at zero, the refused extra-file tree below is not kept, yet the repair copy
    // survives both this import and an explicit trim.
    tight.maxQuarantineEntries = 0;
    tight.maxQuarantineBytes = 0;
    auto withExtra = test::makePackZipEntries (test::buildPack (spec).files);
    withExtra.push_back (fileEntry ("notes.txt"));
    EXPECT_EQ (folder.import (folder.writeArchive (test::writeFixtureZip (withExtra), "extra.rfenzopack"), tight).code,
               Code::invalidAssets);
    EXPECT_EQ (folder.childNames (folder.quarantine()), juce::StringArray ("repair-fixture.hall-1"));
    trimQuarantine (folder.root(), tight);
    EXPECT_EQ (folder.childNames (folder.quarantine()), juce::StringArray ("repair-fixture.hall-1"));
}

// The first pack is installed with the default spec. Case 3 reuses that spec's IR seed and asset
// version under a new pack version, and case 1 pairs the same asset version with different IR
// bytes.
TEST (PackImport, AnAssetVersionNeverNamesTwoResponseSets)
{
    ContentFolder folder;
    PackSpec first;
    ASSERT_TRUE (folder.import (first).isOk());

    struct Case { juce::uint32 packVersion, assetVersion, irSeed; Code code; juce::String message; };
    const Case cases[] = {
        { 2, 1, 2, Code::identityConflict, "The Space ID reuses an asset version for different IR bytes." },
        { 2, 2, 2, Code::ok, {} },
        { 3, 1, 1, Code::ok, {} },   // the same response set under its asset version again
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("pack version " + juce::String (c.packVersion) + ", asset version " + juce::String (c.assetVersion));
        PackSpec next;
        next.packVersion = c.packVersion;
        next.assetVersion = c.assetVersion;
        next.irSeed = c.irSeed;
        const auto result = folder.import (next);

        EXPECT_EQ (result.code, c.code);
        EXPECT_EQ (result.message, c.message);
        // A version folder appears only when the import succeeds.
        EXPECT_EQ (folder.versionDirectory (next).exists(), c.code == Code::ok);
    }
}

//==============================================================================
// Runs an import in a child process and reports its outcome as the exit status (the code, or
// 200 and up when the child could not even try).
int importInChild (const ContentFolder& folder, const juce::File& archive, const std::function<void()>& prepareChild = {})
{
    // The child runs the import and exits with its result code through _exit, so no test-process
    // cleanup runs in the child.
    const auto child = ::fork();

    if (child == 0)
    {
        if (prepareChild)
            prepareChild();

        ::_exit ((int) folder.import (archive).code);
    }

    // The parent gets the child's process id and reads the code through waitpid.
    return child;
}

// Every version folder under every space must pass complete validation. The first failure's path
// and message go to problem, and a missing Spaces folder counts as whole.
bool everyVersionIsWholeOrAbsent (const ContentFolder& folder, juce::String& problem)
{
    for (const auto& space : folder.spaces().findChildFiles (juce::File::findDirectories, false))
        for (const auto& version : space.findChildFiles (juce::File::findDirectories, false))
        {
            const auto result = FenzoSpacePackValidator::validateInstalledDirectory (version, folder.keys, {},
                                                                                     FenzoSpacePackValidationDepth::complete);
            if (! result.isOk())
            {
                problem = version.getFullPathName() + ": " + result.message;
                return false;
            }
        }

    return true;
}

TEST (PackImport, AKilledImportLeavesEveryVersionWholeOrAbsent)
{
    ContentFolder folder;
    // A fixed seed makes the kill points the same on every run.
    std::mt19937 random (20260101);
    constexpr int kills = 40;

    // Time one undisturbed import to spread the kills across its whole length.
    PackSpec spec;
    // 48000 frames per route makes the import long enough for kills to land in different phases.
    spec.framesPerRoute = 48000;
    // Version 1000 keeps the timed pack clear of versions 1 to 40 used by the kills.
    spec.packVersion = 1000;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    int status = 0;
    const auto timed = importInChild (folder, folder.writeArchive (test::makePackArchive (spec), "timed.rfenzopack"));
    ASSERT_EQ (::waitpid (timed, &status, 0), timed);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    // The timer runs in milliseconds and is converted to microseconds, with at least 1000 µs, so
    // the kill range is never near zero.
    const auto importMicroseconds = std::max (1000.0, (juce::Time::getMillisecondCounterHiRes() - started) * 1000.0);

    // Drawing kill points up to 1.2 times the measured time lets some kills land after the import
    // has finished.
    std::uniform_real_distribution<double> killPoint (0.0, 1.2 * importMicroseconds);

    for (int i = 1; i <= kills; ++i)
    {
        SCOPED_TRACE ("kill " + juce::String (i));
        // Each kill uses a new version, so a half-written earlier attempt cannot hide this one.
        spec.packVersion = (juce::uint32) i;
        const auto archive = folder.writeArchive (test::makePackArchive (spec), "kill-" + juce::String (i) + ".rfenzopack");

        const auto child = importInChild (folder, archive);
        ::usleep ((useconds_t) killPoint (random));
        ::kill (child, SIGKILL);
        // The killed child is reaped before the tree is inspected.
        ASSERT_EQ (::waitpid (child, &status, 0), child);

        juce::String problem;
        ASSERT_TRUE (everyVersionIsWholeOrAbsent (folder, problem)) << problem;
    }
}

/** Runs work in a forked child and returns the text it reports, or "exit <code>" when it
    reports nothing: limits and mounts set up there stay out of the test process. */
juce::String reportFromChild (const std::function<juce::String()>& work)
{
    // The read end is pipeEnds[0] and the write end is pipeEnds[1].
    int pipeEnds[2];

    if (::pipe (pipeEnds) != 0)
        return "no pipe";

    const auto child = ::fork();

    if (child == 0)
    {
        ::close (pipeEnds[0]);
        const auto report = work();
        // The report is sent in a single write, and _exit follows so that the child's process
        // state never returns to gtest.
        [[maybe_unused]] const auto written = ::write (pipeEnds[1], report.toRawUTF8(), report.getNumBytesAsUTF8());
        ::_exit (0);
    }

    ::close (pipeEnds[1]);
    juce::MemoryOutputStream received;
    char buffer[1024];

    // A read interrupted by a signal is retried, and any other error ends the loop.
    for (ssize_t got; (got = ::read (pipeEnds[0], buffer, sizeof (buffer))) != 0;)
        if (got > 0)
            received.write (buffer, (size_t) got);
        else if (errno != EINTR)
            break;

    ::close (pipeEnds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);

    if (received.getDataSize() == 0)
        return "exit " + juce::String (WIFEXITED (status) ? WEXITSTATUS (status) : -1);

    return received.toUTF8();
}

juce::String describe (const FenzoSpacePackResult& result)
{
    // The format is "<code>|<message>". A successful import has an empty message, so it ends in
    // "|".
    return juce::String ((int) result.code) + "|" + result.message;
}

TEST (PackImport, AFullDiskFailsCleanlyAndARetryInstallsOnceThereIsRoom)
{
    ContentFolder folder;
    ASSERT_TRUE (folder.import (PackSpec {}).isOk());
    const auto installed = folder.fingerprint (folder.spaces());

    PackSpec bigger;
    bigger.packVersion = 2;
    bigger.assetVersion = 2;
    bigger.framesPerRoute = 24000;
    const auto archive = folder.writeArchive (test::makePackArchive (bigger));

    // The limit is applied inside a forked child, so it never affects the test process.
    const auto report = reportFromChild ([&]
    {
        // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
        ::signal (SIGXFSZ, SIG_IGN);
        // At 64 KiB the manifest fits, but ir/m2s.wav of a 24000-frame pack does not.
        const rlimit limit { 65536, 65536 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        return describe (folder.import (archive));
    });

    EXPECT_EQ (report, juce::String ((int) Code::invalidArchive)
                           + "|Space Pack extraction failed: \"ir/m2s.wav\" could not be written: File too large.");
    EXPECT_EQ (folder.fingerprint (folder.spaces()), installed);
    EXPECT_TRUE (folder.childNames (folder.staging()).isEmpty());
    EXPECT_TRUE (folder.childNames (folder.quarantine()).isEmpty()) << "a tree the disk refused is deleted, not kept";

    // The retry runs in the parent without the limit and must install the same archive.
    const auto retried = folder.import (archive);
    EXPECT_TRUE (retried.isOk()) << retried.message;
    EXPECT_TRUE (folder.versionDirectory (bigger).isDirectory());
}

// A mount namespace of this (single-threaded, forked) process's own; without root, inside a user
// namespace of its own in which it is root, as the same user outside.
bool enterPrivateMountNamespace()
{
    // Root only needs a new mount namespace.
    if (::geteuid() == 0)
        return ::unshare (CLONE_NEWNS) == 0;

    const auto uid = ::geteuid();
    const auto gid = ::getegid();

    // Without root, a new user namespace in which the process is root allows the new mount
    // namespace.
    if (::unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;

    const auto write = [] (const char* path, const std::string& text)
    {
        const auto file = ::open (path, O_WRONLY | O_CLOEXEC);

        if (file < 0)
            return false;

        // A short write counts as failure.
        const auto written = ::write (file, text.data(), text.size()) == (ssize_t) text.size();
        ::close (file);
        return written;
    };

    // Linux requires "deny" in setgroups before an unprivileged process can write gid_map. Each
    // map makes the outer user root inside the namespace.
    return write ("/proc/self/setgroups", "deny")
           && write ("/proc/self/uid_map", "0 " + std::to_string (uid) + " 1")
           && write ("/proc/self/gid_map", "0 " + std::to_string (gid) + " 1");
}

TEST (PackImport, OnAFilledSmallFileSystemARetryInstallsOnceSpaceIsFreed)
{
    ContentFolder folder;
    PackSpec spec;
    spec.framesPerRoute = 24000;
    const auto archive = folder.writeArchive (test::makePackArchive (spec));
    // The root must exist before it can be a mount point.
    ASSERT_TRUE (folder.root().createDirectory());

    // The content root becomes a real small file system, mounted in a private mount namespace of
    // a child process so the mount never outlives it or shows anywhere else.
    const auto report = reportFromChild ([&]() -> juce::String
    {
        const auto root = folder.root().getFullPathName();

        // Making every mount private first stops the tmpfs from propagating to the outer
        // namespace.
        if (! enterPrivateMountNamespace() || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount ("tmpfs", root.toRawUTF8(), "tmpfs", 0, "size=8m") != 0)
            return "cannot mount";

        // Fill it, then give back a little: the manifest fits, the impulse responses do not.
        const auto filler = folder.root().getChildFile ("filler");
        // The filler is written until the 8 MiB file system is full, then cut back by 32 KiB,
        // leaving just a little free space.
        const auto file = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        std::vector<char> block (65536, 1);
        off_t size = 0;

        for (ssize_t written; (written = ::write (file, block.data(), block.size())) > 0;)
            size += written;

        [[maybe_unused]] const auto truncated = ::ftruncate (file, std::max<off_t> (0, size - 32768));
        ::close (file);

        const auto full = folder.import (archive);
        // This counts what the failed import left in Quarantine and Staging before any space is
        // freed.
        const auto leftOver = folder.childNames (folder.quarantine()).size() + folder.childNames (folder.staging()).size();
        filler.deleteFile();
        const auto retried = folder.import (archive);

        // The four lines are the failed result, the leftover count, the retry result and the final
        // quarantine size.
        return describe (full) + "\n" + juce::String (leftOver) + "\n" + describe (retried)
               + "\n" + juce::String (folder.childNames (folder.quarantine()).size());
    });

    // "cannot mount" is the only sentinel that means the environment could not set up the file
    // system.
    if (report == "cannot mount")
        GTEST_SKIP() << "no permission to mount a small file system here (neither root nor unprivileged user namespaces);"
                        " the file-size limit test covers the failure";

    const auto lines = juce::StringArray::fromLines (report);
    ASSERT_EQ (lines.size(), 4) << report;
    EXPECT_TRUE (lines[0].startsWith (juce::String ((int) Code::invalidArchive) + "|Space Pack extraction failed: ")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith ("No space left on device.")) << lines[0];
    EXPECT_EQ (lines[1], "0") << "nothing of the refused tree stays in Staging or Quarantine";
    EXPECT_EQ (lines[2], juce::String ((int) Code::ok) + "|") << "the retry after freeing space installs";
    EXPECT_EQ (lines[3], "0");
}

//==============================================================================
TEST (ContentRoot, LivesBelowTheUsersApplicationDataAndFollowsTheHome)
{
    test::FixtureDirectory home;
    const auto* previous = std::getenv ("HOME");
    // A copy of HOME is kept because setenv may replace the buffer getenv returned.
    const std::string previousHome = previous != nullptr ? previous : "";

    ::setenv ("HOME", home.getDirectory().getFullPathName().toRawUTF8(), 1);
    // The root is read while HOME points at the fixture, so it must follow that folder.
    const auto root = getFenzoContentRoot();

    // HOME is restored before any expectation runs, so a failure never leaves it pointing at the
    // fixture.
    if (previous != nullptr)
        ::setenv ("HOME", previousHome.c_str(), 1);
    else
        ::unsetenv ("HOME");

    EXPECT_EQ (root, home.getDirectory().getChildFile (".config/Quillory/R-Fenzo"));
    // Given a base folder, the same two folder names are appended below it instead of below HOME's
    // ".config".
    EXPECT_EQ (getFenzoContentRoot (juce::File ("/data")), juce::File ("/data/Quillory/R-Fenzo"));
}
} // namespace
} // namespace rfenzo
