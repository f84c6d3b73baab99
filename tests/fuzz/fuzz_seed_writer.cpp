// Writes the seed corpora of the fuzz targets from the test fixtures: packs, archives and
// catalogs from the fixture kit, messages from the protocol's own encoders, state chunks from the
// saved-state fixtures and the plug-in's current state. Run by hand when a format changes:
//   fuzz_seed_writer tests/fuzz/corpus
// The output is committed; the build never regenerates it.

#include "library/FenzoContentIpcProtocol.h"
#include "processor/PluginProcessor.h"
#include "tests/support/fixtures/FixtureZip.h"
#include "tests/support/fixtures/RemoteCatalogFixtures.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
using namespace rfenzo;
using namespace rfenzo::test;

// Set once in main before any write. Every target folder sits directly under it, and writeStates
// also finds the fixtures by climbing two levels up from it.
juce::File corpusRoot;

// Creates the target's folder on demand and replaces any file of the same name, so rerunning the
// writer overwrites seeds instead of appending to them.
void write (const char* target, const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto folder = corpusRoot.getChildFile (target);
    folder.createDirectory();
    folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
}

// getNumBytesAsUTF8 excludes the terminating null, so the block holds only the text's bytes.
juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** A small pack: a few frames and tiny artwork, so archives stay a few kilobytes. */
PackSpec smallPack()
{
    // 48 frames per route and 4-pixel artwork keep each archive to a few kilobytes.
    PackSpec spec;
    spec.framesPerRoute = 48;
    spec.artworkPixels = 4;
    return spec;
}

void writePacks()
{
    // Differs from the plain small pack in id, topology and media, so the seeds cover a second
    // route layout.
    auto trueStereo = smallPack();
    trueStereo.spaceId = "fixture.plate";
    trueStereo.topology = FenzoSpacePackTopology::trueStereo;
    trueStereo.media = FixtureIrMedia::wav16;

    // Differs from the plain small pack only in artwork format and media.
    auto jpeg = smallPack();
    jpeg.jpegArtwork = true;
    jpeg.media = FixtureIrMedia::flac16;

    // Each name becomes the file stem; for example, "mono" is written as mono.json in each of the
    // three manifest-reading targets below.
    const std::pair<const char*, PackSpec> specs[] { { "mono", smallPack() }, { "true-stereo", trueStereo }, { "jpeg", jpeg } };

    for (const auto& [name, spec] : specs)
    {
        // The same manifest bytes seed the manifest parser, the signed-document check and the JSON
        // pre-scan, so one build feeds all three.
        const auto built = buildPack (spec);
        write ("manifest", name + juce::String (".json"), built.manifestBytes);
        write ("signed_document", name + juce::String (".json"), built.manifestBytes);
        write ("json_prescan", name + juce::String (".json"), built.manifestBytes);
    }

    // The two archives differ both in their spec and in the flag passed to makePackArchive.
    write ("archive", "mono-deflated.rfenzopack", makePackArchive (smallPack(), true));
    write ("archive", "true-stereo-stored.rfenzopack", makePackArchive (trueStereo, false));

    // A hand-built archive: a directory entry, a file inside it, and a name that uses a backslash
    // separator. It seeds the archive reader's handling of nested and unusual names.
    std::vector<FixtureZipEntry> nested;
    nested.push_back ({ .name = "ir/", .data = {}, .deflate = false });
    nested.push_back ({ .name = "ir/a.wav", .data = bytesOf ("RIFF....WAVE") });
    nested.push_back ({ .name = "ir\\b.txt", .data = bytesOf ("plain"), .deflate = false });
    write ("archive", "nested.zip", writeFixtureZip (nested));
}

void writeCatalogs()
{
    // These two entries differ from the default one in status, in minimum plug-in version, and by
    // lacking descriptors, which gives the catalog reader seeds off its default path.
    auto revoked = makeRemotePackEntry ("fixture.plate", 3);
    revoked.set ("status", "revoked");
    auto newer = makeRemotePackEntry ("fixture.room", 2);
    newer.set ("minimumPluginVersion", "9.0.0");
    newer.remove ("descriptors");

    // Three documents: the default one, version 7 with three packs, and version 2 with no packs at
    // all.
    const std::pair<const char*, FixtureJson> catalogs[] {
        { "one-pack", makeRemoteCatalogDocument() },
        { "three-packs", makeRemoteCatalogDocument (7, { makeRemotePackEntry(), revoked, newer }) },
        { "empty", makeRemoteCatalogDocument (2, {}) },
    };

    for (const auto& [name, document] : catalogs)
    {
        write ("remote_catalog", name + juce::String (".json"), document.toBytes());
        // The "catalog-" prefix keeps these seeds apart from the manifest seeds written into the
        // same shared folders.
        write ("signed_document", juce::String ("catalog-") + name + ".json", document.toBytes());
        write ("json_prescan", juce::String ("catalog-") + name + ".json", document.toBytes());
    }
}

std::vector<juce::MemoryBlock> writeMessages()
{
    FenzoRemoteCatalogSnapshot catalog;
    catalog.catalogVersion = 4;
    catalog.publishedAt = "2026-01-04T00:00:00Z";
    // A 64-character hex string, which is the shape of a SHA-256 digest.
    catalog.catalogSha256 = juce::String::repeatedString ("c", 64);

    FenzoRemoteSpacePack pack;
    pack.spaceId = "fixture.hall";
    pack.packVersion = 2;
    // The title carries an accented letter encoded as two UTF-8 bytes, so the seeds include
    // non-ASCII text.
    pack.title = juce::String::fromUTF8 ("Fixture Hall \xc3\xa9");
    pack.shortTitle = "Hall";
    pack.descriptors = { "Warm", "Large" };
    pack.minimumPluginVersion = "1.0.0";
    pack.engine = "convolution.mono-to-stereo.v1";
    pack.controlModel = "captured-ir-edit.v1";
    pack.archiveBytes = 4096;
    pack.archiveSha256 = juce::String::repeatedString ("a", 64);
    pack.manifestSha256 = juce::String::repeatedString ("b", 64);
    catalog.packs.add (pack);

    FenzoSpaceContentStatus status;
    status.phase = FenzoSpaceContentPhase::downloading;
    status.progress = 0.25f;
    status.message = "Downloading Space Pack.";
    status.spaceId = "fixture.hall";
    status.packVersion = 2;
    status.manifestSha256 = pack.manifestSha256;
    status.requestId = "0123456789abcdef0123456789abcdef";
    status.loadAfterInstall = true;

    // The same token as in content_messages_fuzz, so the snapshot seeds pass that target's token
    // check.
    const juce::String token ("fuzz-token");
    // Array order matters: writeFrames picks messages by index (0 is the idle snapshot, 1 the
    // catalog snapshot, 2 refresh, 3 download).
    const std::pair<const char*, juce::MemoryBlock> messages[] {
        { "snapshot-idle.json", makeFenzoContentSnapshotMessage ({}, std::nullopt, token) },
        { "snapshot-catalog.json", makeFenzoContentSnapshotMessage (status, catalog, token) },
        { "command-refresh.json", encodeFenzoContentCommand (makeFenzoContentCommand ("refresh"), token) },
        { "command-download.json", encodeFenzoContentCommand (makeFenzoContentDownloadCommand ("fixture.hall", 2, pack.manifestSha256, true, status.requestId), token) },
        { "command-repair.json", encodeFenzoContentCommand (makeFenzoContentRepairCommand ("fixture.hall", 2, pack.manifestSha256, status.requestId), token) },
    };

    std::vector<juce::MemoryBlock> all;

    for (const auto& [name, message] : messages)
    {
        write ("content_messages", name, message);
        write ("json_prescan", juce::String ("message-") + name, message);
        // Messages are returned in array order for writeFrames.
        all.push_back (message);
    }

    return all;
}

void writeFrames (const std::vector<juce::MemoryBlock>& messages)
{
    const auto frame = [] (juce::MemoryOutputStream& out, const juce::MemoryBlock& payload)
    {
        const auto length = (juce::uint32) payload.getSize();
        // The header is the payload length as four big-endian bytes. For example, a 300-byte
        // payload gets 00 00 01 2C.
        const juce::uint8 header[] { (juce::uint8) (length >> 24), (juce::uint8) (length >> 16), (juce::uint8) (length >> 8), (juce::uint8) length };
        out.write (header, 4);
        out << payload;
    };

    // "one" holds a single frame and "two" holds two frames back to back. "cut" holds a complete
    // frame followed by the first half of "one", so its last frame ends early.
    juce::MemoryOutputStream one, two, cut;
    frame (one, messages[1]);
    frame (two, messages[2]);
    frame (two, messages[3]);
    frame (cut, messages[0]);
    cut.write (one.getData(), one.getDataSize() / 2);

    write ("channel_frames", "one.bin", one.getMemoryBlock());
    write ("channel_frames", "two.bin", two.getMemoryBlock());
    write ("channel_frames", "cut-short.bin", cut.getMemoryBlock());
}

void writeStates()
{
    // With the argument tests/fuzz/corpus, climbing two parents reaches tests, so the fixtures are
    // read from tests/processor/fixtures.
    const auto fixtures = corpusRoot.getParentDirectory().getParentDirectory().getChildFile ("processor/fixtures");

    for (const auto& file : fixtures.findChildFiles (juce::File::findFiles, false, "state_v*.xml"))
        if (const auto xml = juce::parseXML (file))
        {
            juce::MemoryBlock chunk;
            // Wraps the XML in JUCE's binary state format, the same form getStateInformation
            // produces below.
            juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
            write ("state_chunk", file.getFileNameWithoutExtension() + ".chunk", chunk);
        }

    // Declared before the processor, so JUCE stays initialised until after the processor is
    // destroyed at the end of the function.
    juce::ScopedJuceInitialiser_GUI juce;
    RFenzoAudioProcessor processor;
    juce::MemoryBlock current;
    processor.getStateInformation (current);
    write ("state_chunk", "state_current.chunk", current);
}
} // namespace

int main (int argc, char** argv)
{
    // Exactly one argument is required; anything else prints the usage and exits with 2.
    if (argc != 2)
    {
        std::cerr << "usage: fuzz_seed_writer CORPUS_FOLDER (tests/fuzz/corpus)\n";
        return 2;
    }

    // A relative argument is resolved against the current directory, so the seeds land wherever
    // the tool is run from.
    corpusRoot = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    writePacks();
    writeCatalogs();
    // writeMessages must run first, because the frames are built from the messages it returns.
    writeFrames (writeMessages());
    writeStates();
    return 0;
}
