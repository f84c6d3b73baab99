/*
 * Checks how an installed pack directory is validated, case by case, with each case expecting an
 * exact result code and message. A table of cases builds a pack from a PackSpec and may alter
 * files on disk and the validator limits. Each case then calls validateInstalledDirectory at
 * metadataOnly and complete depth and compares the result with that case's expectation for that
 * depth. Separate tests cover a missing, linked or non-directory root, FIFOs in place of pack
 * files, rereading a validated file with readValidatedPackFile, a huge artwork header checked
 * under a memory cap, and rechecking route files with validateInstalledAudioAssets.
 */
#include "library/FenzoSpacePackFiles.h"
#include "library/FenzoSpacePackValidator.h"
#include "tests/support/fixtures/FixtureArtwork.h"
#include "tests/support/fixtures/FixtureAudio.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/PackSpec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
using Code = FenzoSpacePackResultCode;
using Depth = FenzoSpacePackValidationDepth;
using test::FixtureJson;
using test::PackFiles;
using test::PackSpec;

// The tests compare messages character for character, so these strings must match the validator's
// wording exactly. Several cases share each one.
const juce::String fileSetMessage = "Installed pack contains missing, duplicate, or unreferenced files.";
const juce::String linkMessage = "Installed pack contains a symbolic link.";
const juce::String routeReceiptMessage = "An IR route is missing, unsafe, or has the wrong receipt.";
const juce::String irHeaderMessage = "IR media header is invalid or outside supported limits.";
const juce::String bitDepthMessage = "IR bit depth is unsupported.";
const juce::String rateOrLengthMessage = "IR sample rate or frame count differs from its manifest.";
const juce::String artworkReceiptMessage = "Artwork is missing, oversized, or has the wrong receipt.";
const juce::String artworkDecodeMessage = "Artwork decode or dimensions do not match the manifest.";
const juce::String incompleteMessage = "IR media could not be decoded completely.";

// A default Outcome expects Code::ok with an empty message, so a passing result must carry no
// message text.
struct Outcome
{
    Code code = Code::ok;
    juce::String message;
};

// Shorthand for the expectation that validation succeeds.
const Outcome valid {};

/** One installed directory built from a PackSpec, then changed on disk, then validated at both depths. */
struct InstalledCase
{
    // This is also the gtest parameter name used by INSTANTIATE_TEST_SUITE_P, so it must be unique
    // and contain only letters, digits and underscores.
    std::string name;
    // Edits the default PackSpec before the directory is written. When empty, the default pack is
    // used.
    std::function<void (PackSpec&)> configure;
    // Runs after the pack is written, for things the spec cannot express: extra files, empty
    // folders, symbolic links and directories in place of files.
    std::function<void (const juce::File&)> changeOnDisk;
    // Adjusts the default FenzoSpacePackLimits passed to the validator, so a small limit can trip
    // on the fixture pack.
    std::function<void (FenzoSpacePackLimits&)> changeLimits;
    // Expected result at Depth::metadataOnly. The next field is the expectation at
    // Depth::complete.
    Outcome metadataOnly;
    Outcome complete;
};

// Builds a case whose fault must be reported identically at both depths. changeLimits is the last
// parameter so that most cases can omit it.
InstalledCase atBothDepths (std::string name, std::function<void (PackSpec&)> configure,
                            std::function<void (const juce::File&)> changeOnDisk, Outcome outcome,
                            std::function<void (FenzoSpacePackLimits&)> changeLimits = {})
{
    // Aggregate initialisation follows field order, so changeLimits is placed fourth even though
    // it is the last parameter.
    return { std::move (name), std::move (configure), std::move (changeOnDisk), std::move (changeLimits), outcome, outcome };
}

// Builds a case that passes at metadataOnly depth and fails only at complete depth, where route
// data is read in full. It has no disk or limit changes.
InstalledCase onlyWhenComplete (std::string name, std::function<void (PackSpec&)> configure, Outcome complete)
{
    return { std::move (name), std::move (configure), {}, {}, valid, complete };
}

//==============================================================================
void renameFile (PackFiles& files, const juce::String& from, const juce::String& to)
{
    // The bytes are copied out before the entry is erased, then moved under the new key. The
    // target may differ only in letter case, as in RouteFileDiffersInCase.
    auto bytes = files.at (from);
    files.erase (from);
    files[to] = std::move (bytes);
}

void flipLastByte (juce::MemoryBlock& bytes)
{
    // XOR with 0x01 changes the final byte but keeps the size, so only a content digest can
    // notice. Callers pass non-empty blocks, since the index is getSize() - 1.
    static_cast<char*> (bytes.getData())[bytes.getSize() - 1] ^= 0x01;
}

auto replaceRouteAudio (int channels, double sampleRate, juce::int64 frames, test::FixtureIrMedia media = test::FixtureIrMedia::wav24)
{
    // Captures by value because the returned lambda, and the editRouteFile hook it installs,
    // outlive this call.
    return [=] (PackSpec& spec)
    {
        spec.editRouteFile = [=] (int, const juce::String&, juce::MemoryBlock& bytes)
        {
            // Every route file is replaced, whatever its index and path, so a true stereo pack
            // gets the same audio on each route.
            bytes = test::makeRouteAudio (media, channels, sampleRate, frames, 99);
        };
    };
}

auto replaceRouteBytes (std::function<juce::MemoryBlock (const PackSpec&)> make)
{
    return [make] (PackSpec& spec)
    {
        // The copy is taken before editRouteFile is assigned, so make never sees the hook itself.
        // It also means spec fields set after this configure step are not visible to make, which
        // is why callers set framesPerRoute first.
        const auto snapshot = spec;
        spec.editRouteFile = [make, snapshot] (int, const juce::String&, juce::MemoryBlock& bytes) { bytes = make (snapshot); };
    };
}

auto wavRoute (test::FixtureWavOptions options, juce::int64 signalFrames)
{
    return replaceRouteBytes ([options, signalFrames] (const PackSpec& spec)
    {
        // Builds a two-channel signal of signalFrames frames at the spec's own sample rate. Only
        // the WAV encoding options and the signal length then differ from the manifest.
        return test::makeWav (test::makeIrSignal (2, spec.sampleRate, signalFrames, 5), spec.sampleRate, options);
    });
}

auto changeFiles (std::function<void (PackFiles&)> edit)
{
    // Replaces any earlier editFiles hook rather than chaining with it, so combining two such
    // edits keeps only the last.
    return [edit] (PackSpec& spec) { spec.editFiles = edit; };
}

auto changeManifest (std::function<void (FixtureJson&)> edit)
{
    // Likewise replaces editManifest, so a case that needs several manifest edits makes them
    // inside one lambda.
    return [edit] (PackSpec& spec) { spec.editManifest = edit; };
}

// Puts other artwork bytes in place with a matching receipt, so only the image itself is wrong.
auto replaceArtwork (juce::MemoryBlock bytes)
{
    return [bytes] (PackSpec& spec)
    {
        // The receipt is the SHA-256 of the replacement bytes, so the receipt check passes and any
        // failure has to come from decoding or dimensions.
        spec.editManifest = [bytes] (FixtureJson& m) { m.setAt ("artwork.sha256", test::fixtureSha256 (bytes)); };
        // The artwork path is read when the configure step runs, so an artworkPath set after this
        // step is not followed.
        spec.editFiles = [bytes, path = spec.getArtworkPath()] (PackFiles& f) { f[path] = bytes; };
    };
}

juce::MemoryBlock truncatedTo (const juce::MemoryBlock& bytes, size_t numBytes)
{
    // Keeps the first numBytes bytes. For example, ArtworkWithBrokenImageData keeps 120 bytes of a
    // 24×24 PNG.
    return test::truncatedTo (bytes, numBytes);
}

auto writeFile (const char* relativePath, const char* content = "")
{
    // The pointers are captured as they are, so callers pass string literals, whose storage lasts
    // for the whole run.
    return [relativePath, content] (const juce::File& directory)
    {
        const auto file = directory.getChildFile (relativePath);
        // The parent directory is created first because relative paths such as "ir/extra.wav" name
        // a subfolder.
        file.getParentDirectory().createDirectory();
        // With the default content, strlen gives 0 and an empty file is written, which still
        // counts as an unreferenced file.
        test::writeFixtureFile (file, juce::MemoryBlock (content, std::strlen (content)));
    };
}

std::vector<InstalledCase> installedCases()
{
    using Media = test::FixtureIrMedia;
    constexpr auto trueStereo = FenzoSpacePackTopology::trueStereo;
    // 48000 × 60 = 2,880,000 frames. It is held as int64 so the one-frame-over case can add 1 and
    // match framesPerRoute's type.
    const juce::int64 sixtySecondsAt48k = 48000 * 60;

    return {
        atBothDepths ("ValidMonoWav24", {}, {}, valid),
        atBothDepths ("ValidMonoWav16", [] (PackSpec& s) { s.media = Media::wav16; }, {}, valid),
        atBothDepths ("ValidMonoWavFloat", [] (PackSpec& s) { s.media = Media::wavFloat; }, {}, valid),
        atBothDepths ("ValidMonoFlac16", [] (PackSpec& s) { s.media = Media::flac16; }, {}, valid),
        atBothDepths ("ValidTrueStereoFlac24", [] (PackSpec& s) { s.topology = trueStereo; s.media = Media::flac24; }, {}, valid),
        atBothDepths ("ValidTrueStereoWithOneFloatRoute",
                      [] (PackSpec& s) { s.topology = trueStereo; s.routeMedia[2] = Media::wavFloat; }, {}, valid),
        atBothDepths ("ValidJpegArtwork", [] (PackSpec& s) { s.jpegArtwork = true; }, {}, valid),
        atBothDepths ("PngNamedAsJpegIsReadByContent", [] (PackSpec& s) { s.artworkPath = "art/cover.JPG"; }, {}, valid),
        atBothDepths ("EmptySubfolderIsAllowed", {}, [] (const juce::File& d) { d.getChildFile ("notes/empty").createDirectory(); }, valid),
        atBothDepths ("TailOfExactlySixtySeconds",
                      [=] (PackSpec& s) { s.media = Media::wav16; s.framesPerRoute = sixtySecondsAt48k;
                                          // 2,880,000 frames at 48 kHz is exactly 60 seconds, the
                                          // declared nominal tail, and this case is expected to
                                          // pass at both depths.
                                          s.editManifest = [] (FixtureJson& m) { m.setAt ("audio.nominalTailSeconds", 60); }; },
                      {}, valid),

        atBothDepths ("TailOneFrameOverSixtySeconds",
                      [=] (PackSpec& s) { s.media = Media::wav16; s.framesPerRoute = sixtySecondsAt48k + 1;
                                          // 2,880,001 frames is one frame past 60 seconds. It is
                                          // refused with the header message at metadataOnly depth
                                          // too, so the length limit comes from the header alone.
                                          s.editManifest = [] (FixtureJson& m) { m.setAt ("audio.nominalTailSeconds", 60); }; },
                      {}, { Code::invalidIr, irHeaderMessage }),

        atBothDepths ("ExtraFile", {}, writeFile ("notes.txt", "hello"), { Code::invalidAssets, fileSetMessage }),
        atBothDepths ("ExtraEmptyFileInSubfolder", {}, writeFile ("ir/extra.wav"), { Code::invalidAssets, fileSetMessage }),
        atBothDepths ("HiddenFileLeftByAFileBrowser", {}, writeFile (".DS_Store", "x"), { Code::invalidAssets, fileSetMessage }),
        atBothDepths ("RouteFileMissing", changeFiles ([] (PackFiles& f) { f.erase ("ir/m2s.wav"); }), {},
                      { Code::invalidAssets, fileSetMessage }),
        atBothDepths ("RouteFileDiffersInCase", changeFiles ([] (PackFiles& f) { renameFile (f, "ir/m2s.wav", "ir/M2S.wav"); }), {},
                      { Code::invalidAssets, fileSetMessage }),
        atBothDepths ("MoreFilesThanTheLimit", {}, {}, { Code::invalidAssets, fileSetMessage },
                      [] (FenzoSpacePackLimits& l) { l.maxFiles = 3; }),
        atBothDepths ("ExpandedSizeOverTheLimit", {}, {}, { Code::invalidAssets, "Installed pack exceeds its expanded-size limit." },
                      [] (FenzoSpacePackLimits& l) { l.maxExpandedBytes = 4000; }),
        atBothDepths ("SymbolicLinkInsideThePack", {},
                      [] (const juce::File& d) { test::makeFixtureSymbolicLink ("m2s.wav", d.getChildFile ("ir/alias.wav")); },
                      { Code::invalidAssets, linkMessage }),
        atBothDepths ("SymbolicLinkToADirectoryOutside", {},
                      [] (const juce::File& d) { test::makeFixtureSymbolicLink ("/tmp", d.getChildFile ("outside")); },
                      { Code::invalidAssets, linkMessage }),
        atBothDepths ("RouteFileIsASymbolicLink",
                      changeFiles ([] (PackFiles& f) { renameFile (f, "ir/m2s.wav", "ir/real.wav"); }),
                      [] (const juce::File& d) { test::makeFixtureSymbolicLink ("real.wav", d.getChildFile ("ir/m2s.wav")); },
                      { Code::invalidAssets, linkMessage }),

        atBothDepths ("ManifestMissing", changeFiles ([] (PackFiles& f) { f.erase ("manifest.json"); }), {},
                      { Code::missing, "Space Pack manifest or signature is missing." }),
        atBothDepths ("SignatureMissing", changeFiles ([] (PackFiles& f) { f.erase ("manifest.sig"); }), {},
                      { Code::missing, "Space Pack manifest or signature is missing." }),
        atBothDepths ("ManifestIsADirectory", changeFiles ([] (PackFiles& f) { f.erase ("manifest.json"); }),
                      [] (const juce::File& d) { d.getChildFile ("manifest.json").createDirectory(); },
                      { Code::missing, "Space Pack manifest or signature is missing." }),
        atBothDepths ("ManifestIsASymbolicLink", changeFiles ([] (PackFiles& f) { renameFile (f, "manifest.json", "real.json"); }),
                      [] (const juce::File& d) { test::makeFixtureSymbolicLink ("real.json", d.getChildFile ("manifest.json")); },
                      { Code::missing, "Space Pack manifest or signature is missing." }),
        atBothDepths ("ManifestEmpty", changeFiles ([] (PackFiles& f) { f["manifest.json"] = {}; }), {},
                      { Code::sizeLimit, "Space Pack manifest exceeds its size limit." }),
        atBothDepths ("ManifestOverTheLimit", {}, {}, { Code::sizeLimit, "Space Pack manifest exceeds its size limit." },
                      [] (FenzoSpacePackLimits& l) { l.maxManifestBytes = 512; }),
        atBothDepths ("SignatureOf63Bytes", [] (PackSpec& s) { s.editSignature = [] (juce::MemoryBlock& sig) { sig.setSize (63); }; }, {},
                      { Code::invalidSignature, "Space Pack signature must contain exactly 64 raw bytes." }),
        atBothDepths ("ManifestDocumentInvalid", changeManifest ([] (FixtureJson& m) { m.setAt ("schemaVersion", 2); }), {},
                      { Code::invalidDocument, "Space Pack schema version is unsupported." }),
        atBothDepths ("UntrustedKeyIsReportedBeforeAnyAsset",
                      [] (PackSpec& s) { s.signingKeyId = "rfenzo-unknown-key"; s.editFiles = [] (PackFiles& f) { f.erase ("ir/m2s.wav"); }; },
                      {}, { Code::untrustedKey, "Space Pack signing key is not trusted." }),
        atBothDepths ("SignedByAnotherKey", [] (PackSpec& s) { s.signingKey = test::FixtureSigningKey::derived ("impostor"); }, {},
                      { Code::invalidSignature, "Space Pack signature is invalid." }),
        atBothDepths ("ManifestChangedAfterSigning",
                      [] (PackSpec& s) { s.editFiles = [] (PackFiles& f) { f["manifest.json"] = juce::MemoryBlock (f["manifest.json"].toString().replace ("Fixture Hall", "Fixture Hell").toRawUTF8(), f["manifest.json"].getSize()); }; },
                      {}, { Code::invalidSignature, "Space Pack signature is invalid." }),

        atBothDepths ("ArtworkReceiptMismatch", changeFiles ([] (PackFiles& f) { flipLastByte (f["artwork.png"]); }), {},
                      { Code::invalidArtwork, artworkReceiptMessage }),
        atBothDepths ("ArtworkOverTheLimit", {}, {}, { Code::invalidArtwork, artworkReceiptMessage },
                      [] (FenzoSpacePackLimits& l) { l.maxArtworkBytes = 64; }),
        atBothDepths ("ArtworkNamedAsGif", [] (PackSpec& s) { s.artworkPath = "artwork.gif"; }, {},
                      { Code::invalidArtwork, "Artwork must be PNG or JPEG." }),
        atBothDepths ("ArtworkDimensionsDiffer", changeManifest ([] (FixtureJson& m) { m.setAt ("artwork.pixelHeight", 23); }), {},
                      { Code::invalidArtwork, artworkDecodeMessage }),
        atBothDepths ("ArtworkWithBrokenImageData", replaceArtwork (truncatedTo (test::makePngArtwork (24, 24), 120)), {},
                      { Code::invalidArtwork, artworkDecodeMessage }),
        atBothDepths ("ArtworkHeaderClaims60000Pixels", replaceArtwork (test::makePngClaimingSize (60000, 60000)), {},
                      { Code::invalidArtwork, artworkDecodeMessage }),
        atBothDepths ("ArtworkThatIsNotAnImage", replaceArtwork (juce::MemoryBlock ("GIF89a not really", 17)), {},
                      { Code::invalidArtwork, artworkDecodeMessage }),

        onlyWhenComplete ("RouteReceiptMismatch", changeFiles ([] (PackFiles& f) { flipLastByte (f["ir/m2s.wav"]); }),
                          { Code::invalidIr, routeReceiptMessage }),
        atBothDepths ("MonoToStereoFileWithOneChannel", replaceRouteAudio (1, 48000.0, 2400), {}, { Code::invalidIr, irHeaderMessage }),
        atBothDepths ("TrueStereoFileWithTwoChannels",
                      [] (PackSpec& s) { s.topology = trueStereo; replaceRouteAudio (2, 48000.0, 2400) (s); }, {},
                      { Code::invalidIr, irHeaderMessage }),
        atBothDepths ("FileRateBelowTheLimit", replaceRouteAudio (2, 32000.0, 2400), {}, { Code::invalidIr, irHeaderMessage }),
        atBothDepths ("FileRateDiffersFromManifest", replaceRouteAudio (2, 44100.0, 2400), {}, { Code::invalidIr, rateOrLengthMessage }),
        atBothDepths ("FileLengthDiffersFromManifest", replaceRouteAudio (2, 48000.0, 2401), {}, { Code::invalidIr, rateOrLengthMessage }),
        atBothDepths ("EightBitWav", wavRoute ({ test::FixtureSampleFormat::pcm8, {}, {} }, 2400), {}, { Code::invalidIr, bitDepthMessage }),
        atBothDepths ("ThirtyTwoBitIntegerWav", wavRoute ({ test::FixtureSampleFormat::pcm32, {}, {} }, 2400), {},
                      { Code::invalidIr, bitDepthMessage }),
        atBothDepths ("ThirtyTwoBitFlac",
                      [] (PackSpec& s)
                      {
                          // FLAC 24-bit media is chosen so that every route file has a FLAC header
                          // whose bit depth can be rewritten.
                          s.media = Media::flac24;
                          // The hook patches the bytes already produced for each route instead of
                          // generating new audio.
                          s.editRouteFile = [] (int, const juce::String&, juce::MemoryBlock& bytes)
                          {
                              // Only the declared bits per sample becomes 32. Because the
                              // bit-depth message is expected at both depths, the header alone
                              // must reject it.
                              bytes = test::withFlacHeaderBitsPerSample (bytes, 32);
                          };
                      },
                      {}, { Code::invalidIr, bitDepthMessage }),
        atBothDepths ("OneFlacAmongWavRoutes", [] (PackSpec& s) { s.topology = trueStereo; s.routeMedia[1] = Media::flac16; }, {},
                      { Code::invalidIr, "True Stereo IR routes must use one media format." }),
        atBothDepths ("RouteOfAnotherMediaType",
                      [] (PackSpec& s)
                      {
                          // The manifest path and the file on disk are renamed together, so the
                          // file set still matches and only the extension is at fault.
                          s.editManifest = [] (FixtureJson& m) { m.setAt ("audio.routes.0.path", "ir/m2s.aiff"); };
                          // The WAV content is unchanged. The expected message shows that a route
                          // is refused by its media type before any header is read.
                          s.editFiles = [] (PackFiles& f) { renameFile (f, "ir/m2s.wav", "ir/m2s.aiff"); };
                      },
                      {}, { Code::invalidIr, "IR assets must be WAV or FLAC." }),
        atBothDepths ("DecodedSetOverTheMemoryLimit", {}, {}, { Code::invalidIr, "Decoded IR set exceeds the memory limit." },
                      [] (FenzoSpacePackLimits& l) { l.maxDecodedIrBytes = 2400 * 2 * 4 - 1; }),

        onlyWhenComplete ("NanInTheLastBlock",
                          [] (PackSpec& s)
                          {
                              // 10000 frames makes the manifest's frame count match the
                              // 10000-frame signal, so no rate-or-length mismatch is reported
                              // first.
                              s.framesPerRoute = 10000;
                              // Since metadataOnly depth is expected to pass, a non-finite sample
                              // is only found when the sample data is decoded.
                              wavRoute ({ test::FixtureSampleFormat::float32, 9999, {} }, 10000) (s);
                          },
                          { Code::invalidIr, "IR media contains a non-finite sample." }),
        onlyWhenComplete ("WavDataShorterThanItsHeader",
                          [] (PackSpec& s)
                          {
                              // The manifest is told to expect 2500 frames per route.
                              s.framesPerRoute = 2500;
                              // 2500 × 2 × 3 = 15,000 bytes, the size of 2500 frames of two 24-bit
                              // channels, while only 2400 frames of signal are written. The header
                              // agrees with the manifest, and only a full decode finds the
                              // shortfall.
                              wavRoute ({ test::FixtureSampleFormat::pcm24, {}, 2500u * 2 * 3 }, 2400) (s);
                          },
                          { Code::invalidIr, incompleteMessage }),
    };
}

//==============================================================================
class InstalledPackTest : public ::testing::TestWithParam<InstalledCase>
{
protected:
    // gtest builds a new fixture for each parameter, so each case writes its pack into its own
    // temporary directory.
    test::FixtureDirectory temporary;
    // The compiled trusted keys. The fixture pack's default signing key must be among them for the
    // valid cases to pass.
    std::vector<FenzoTrustedContentKey> keys = makeCompiledTrustedContentKeys();
};

TEST_P (InstalledPackTest, ReportsTheExactCodeAndMessage)
{
    // One InstalledCase from installedCases(), applied in a fixed order: configure the spec, write
    // the pack, change the disk, change the limits, then validate.
    const auto& c = GetParam();
    PackSpec spec;

    // Empty std::function members are skipped, since calling one would throw
    // std::bad_function_call.
    if (c.configure)
        c.configure (spec);

    const auto directory = test::writePackDirectory (spec, temporary.getChildFile ("pack"));

    if (c.changeOnDisk)
        c.changeOnDisk (directory);

    FenzoSpacePackLimits limits;

    if (c.changeLimits)
        c.changeLimits (limits);

    // The same directory and limits are validated twice, metadataOnly first, and each depth is
    // compared with its own expectation.
    for (auto [depth, expected] : { std::pair { Depth::metadataOnly, c.metadataOnly }, std::pair { Depth::complete, c.complete } })
    {
        // Labels any failure below with the depth, since both iterations share one test name.
        SCOPED_TRACE (depth == Depth::complete ? "complete" : "metadataOnly");
        const auto result = FenzoSpacePackValidator::validateInstalledDirectory (directory, keys, limits, depth);

        EXPECT_EQ (result.code, expected.code);
        EXPECT_EQ (result.message, expected.message);
        // A manifest is present exactly when the code is ok. A failing result must not hand back a
        // partial manifest.
        EXPECT_EQ (result.manifest.has_value(), expected.code == Code::ok);

        if (result.manifest)
        {
            // A successful manifest records the directory it was validated from.
            EXPECT_EQ (result.manifest->installedDirectory, directory);
            // manifestSha256 must equal the digest of the manifest.json bytes on disk.
            EXPECT_EQ (result.manifest->manifestSha256, test::fixtureSha256 (test::readFixtureFile (directory.getChildFile ("manifest.json"))));
        }
    }
}

// The lambda names each instantiation after its case, for example
// Mutations/InstalledPackTest.ReportsTheExactCodeAndMessage/ExtraFile.
INSTANTIATE_TEST_SUITE_P (Mutations, InstalledPackTest, ::testing::ValuesIn (installedCases()),
                          [] (const auto& info) { return info.param.name; });

//==============================================================================
TEST (InstalledPackDirectory, MissingOrLinkedDirectoryIsRefused)
{
    test::FixtureDirectory temporary;
    const auto keys = makeCompiledTrustedContentKeys();
    // A default pack, the same one the ValidMonoWav24 case expects to pass.
    const auto pack = test::writePackDirectory ({}, temporary.getChildFile ("pack"));
    // The alias leads to a pack that validates on its own, so refusing it can only come from the
    // root being a link.
    test::makeFixtureSymbolicLink (pack.getFullPathName(), temporary.getChildFile ("alias"));
    // A regular file stands where a directory is expected.
    test::writeFixtureFile (temporary.getChildFile ("file"), juce::MemoryBlock ("x", 1));

    // Three roots are tried: one that does not exist, a symbolic link and a regular file. All must
    // give the same code and message.
    for (const auto& directory : { temporary.getChildFile ("absent"), temporary.getChildFile ("alias"), temporary.getChildFile ("file") })
    {
        SCOPED_TRACE (directory.getFileName());
        // Empty braces give default limits. metadataOnly depth is enough, because the root is
        // checked before any content.
        const auto result = FenzoSpacePackValidator::validateInstalledDirectory (directory, keys, {}, Depth::metadataOnly);
        EXPECT_EQ (result.code, Code::missing);
        EXPECT_EQ (result.message, "Space Pack directory is missing or unsafe.");
    }
}

TEST (InstalledPackDirectory, FifoNamedLikeAPackFileIsRefusedWithoutBlocking)
{
    // A FIFO counts as a missing manifest, as a failed artwork receipt, or as a failed route
    // receipt. The route case is expected at metadataOnly depth too, so route files are still
    // checked there.
    const std::pair<juce::String, Outcome> cases[] = {
        { "manifest.json", { Code::missing, "Space Pack manifest or signature is missing." } },
        { "artwork.png", { Code::invalidArtwork, artworkReceiptMessage } },
        { "ir/m2s.wav", { Code::invalidIr, routeReceiptMessage } },
    };

    const auto keys = makeCompiledTrustedContentKeys();

    for (const auto& [path, expected] : cases)
    {
        SCOPED_TRACE (path);
        // A new temporary directory for each path, so each FIFO replaces one file of an otherwise
        // intact pack.
        test::FixtureDirectory temporary;
        const auto directory = test::writePackDirectory ({}, temporary.getChildFile ("pack"));
        const auto fifo = directory.getChildFile (path);
        // The regular file is removed first so that the FIFO can be created at the same path.
        fifo.deleteFile();
        test::makeFixtureFifo (fifo);

        for (auto depth : { Depth::metadataOnly, Depth::complete })
        {
            // Validation runs on its own thread, so a validator that opened the FIFO and waited
            // would stall only that thread and not the test.
            auto pending = std::async (std::launch::async, [&]
            {
                return FenzoSpacePackValidator::validateInstalledDirectory (directory, keys, {}, depth);
            });

            // A generous safety net: a reader that opened the FIFO would wait here for a writer forever.
            if (pending.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
            {
                ::close (::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
                // FAIL returns from the test, and destroying a std::async future waits for its
                // task. That is why the write end is opened just before, to release a reader stuck
                // in open.
                FAIL() << "validation blocked on the FIFO";
            }

            // Only reached once the future is ready, so get does not block here.
            const auto result = pending.get();
            EXPECT_EQ (result.code, expected.code);
            EXPECT_EQ (result.message, expected.message);
        }
    }
}

// What the editor and the renderers read after validation: only the validated bytes, and never
// by waiting on or following whatever took the file's place.
TEST (InstalledPackDirectory, AFileReadAgainAfterValidationIsExactlyTheValidatedBytes)
{
    test::FixtureDirectory temporary;
    const auto directory = test::writePackDirectory ({}, temporary.getChildFile ("pack"));
    const auto picture = directory.getChildFile ("artwork.png");
    // The exact bytes written for the artwork, used as both the expected content and the source of
    // the receipt.
    juce::MemoryBlock original;
    ASSERT_TRUE (picture.loadFileAsData (original));
    // The expected size and this hex digest are what readValidatedPackFile is given as the
    // validated receipt.
    const auto digest = calculateSha256Hex (original.getData(), original.getSize());
    // A copy with identical bytes, so that in the symbolic-link case the link target would pass a
    // content check and refusal must come from the link itself.
    test::writeFixtureFile (temporary.getChildFile ("elsewhere.png"), original);
    // A second root that reaches the same pack through a directory link.
    test::makeFixtureSymbolicLink (directory.getFullPathName(), temporary.getChildFile ("linked"));

    // The swaps run in order on the same file and are not undone, so "unchanged" must come first.
    // Every later case must be refused whatever state earlier swaps left behind.
    const struct { const char* name; std::function<void()> swap; juce::String root; bool readable; } cases[] = {
        { "unchanged",            [] {}, "pack", true },
        { "through a linked folder", [] {}, "linked", false },
        { "other bytes",          [&] { test::writeFixtureFile (picture, juce::MemoryBlock ("other", 5)); }, "pack", false },
        { "symbolic link",        [&] { picture.deleteFile();
                                        // The link target holds the very bytes that were
                                        // validated.
                                        test::makeFixtureSymbolicLink (temporary.getChildFile ("elsewhere.png").getFullPathName(), picture); }, "pack", false },
        { "FIFO",                 [&] { picture.deleteFile(); test::makeFixtureFifo (picture); }, "pack", false },
        { "oversized",            [&] { picture.deleteFile(); test::writeFixtureFile (picture, original);
                                        // Truncating to one byte more extends the file with a zero
                                        // byte. The first bytes still match, so only the size
                                        // check can refuse it.
                                        ASSERT_EQ (::truncate (picture.getFullPathName().toRawUTF8(), (off_t) original.getSize() + 1), 0); }, "pack", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.swap();

        // The read also runs on another thread, since the FIFO case would block a reader that
        // opened it.
        auto pending = std::async (std::launch::async, [&]
        {
            juce::MemoryBlock bytes;
            // The root is either the pack itself or the linked alias. The size and digest come
            // from the unchanged artwork.
            const auto read = readValidatedPackFile (temporary.getChildFile (c.root), "artwork.png",
                                                     (juce::int64) original.getSize(), digest, bytes);
            // Success means the read reported true and also produced exactly the validated bytes.
            // A true return with other bytes still counts as unreadable.
            return read && bytes == original;
        });

        // The same 30-second guard as the FIFO test, with the write end opened so that a stuck
        // reader can return.
        if (pending.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
        {
            ::close (::open (picture.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
            FAIL() << "the read blocked";
        }

        // Only the "unchanged" case, read from the real pack directory, is expected to give back
        // the bytes.
        EXPECT_EQ (pending.get(), c.readable);
    }
}

TEST (InstalledPackDirectory, HugeArtworkHeaderIsRefusedWithoutAllocatingTheImage)
{
    test::FixtureDirectory temporary;
    PackSpec spec;
    spec.editManifest = [] (FixtureJson& m)
    {
        // The receipt matches the replacement bytes, so the receipt check passes and the image
        // check is what gets tested.
        m.setAt ("artwork.sha256", test::fixtureSha256 (test::makePngClaimingSize (60000, 60000)));
        // The declared dimensions stay modest while the header claims 60000×60000.
        m.setAt ("artwork.pixelWidth", 4096);
        m.setAt ("artwork.pixelHeight", 4096);
    };
    // The same bytes the receipt was computed from.
    spec.editFiles = [] (PackFiles& f) { f["artwork.png"] = test::makePngClaimingSize (60000, 60000); };
    const auto directory = test::writePackDirectory (spec, temporary.getChildFile ("pack"));
    const auto keys = makeCompiledTrustedContentKeys();

    // The claimed image needs 14.4 GB; a child process with a 1 GiB address-space allowance above
    // what it already maps fails (or dies) if anything tries to allocate it.
    const auto child = ::fork();
    // A negative result means fork failed, and the test stops there.
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // Stays 0 if statm cannot be read or parsed, and a zero count makes the child exit with
        // status 100.
        long pages = 0;

        // The first field of /proc/self/statm is the process's total virtual size in pages.
        if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld", &pages) != 1)
                pages = 0;

            std::fclose (statm);
        }

        // For example, 50,000 pages of 4096 bytes is 204,800,000 bytes, plus 1 << 30 =
        // 1,073,741,824 bytes of headroom. The sum becomes both the soft and the hard limit.
        const rlim_t allowance = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + (1ull << 30);
        const rlimit limit { allowance, allowance };

        // Status 100 marks a child that could not measure or cap its memory. The parent accepts
        // only 0, so this still fails the test.
        if (pages == 0 || ::setrlimit (RLIMIT_AS, &limit) != 0)
            ::_exit (100);

        // metadataOnly depth is enough, since artwork is checked at that depth too.
        const auto result = FenzoSpacePackValidator::validateInstalledDirectory (directory, keys, {}, Depth::metadataOnly);
        // _exit ends the child without running gtest teardown or atexit handlers inherited from
        // the parent. Status 0 means the expected refusal, and 101 means any other result.
        const bool expected = result.code == Code::invalidArtwork && result.message == artworkDecodeMessage;
        ::_exit (expected ? 0 : 101);
    }

    int status = 0;
    // Waits for this particular child and asserts that waitpid returned its pid.
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // WIFEXITED is false when the child ended by a signal, for instance after an allocation failed
    // under the cap.
    ASSERT_TRUE (WIFEXITED (status)) << "the validating process died";
    // Only exit status 0 shows that the right refusal happened within the limit.
    EXPECT_EQ (WEXITSTATUS (status), 0);
}

//==============================================================================
TEST (InstalledAudioAssets, RecheckEveryImpulseResponseCompletely)
{
    test::FixtureDirectory temporary;
    PackSpec spec;
    // A true stereo pack, so there are several routes, including ir/rl.wav used below.
    spec.topology = FenzoSpacePackTopology::trueStereo;
    const auto directory = test::writePackDirectory (spec, temporary.getChildFile ("pack"));
    const auto keys = makeCompiledTrustedContentKeys();

    // The manifest used for all the rechecks comes from a successful metadataOnly validation of
    // the directory.
    const auto installed = FenzoSpacePackValidator::validateInstalledDirectory (directory, keys, {}, Depth::metadataOnly);
    ASSERT_TRUE (installed.isOk()) << installed.message;
    const auto& manifest = *installed.manifest;

    // Empty braces give default limits. The recheck works from the manifest alone and returns a
    // manifest with the same digest.
    const auto fresh = FenzoSpacePackValidator::validateInstalledAudioAssets (manifest, {});
    ASSERT_TRUE (fresh.isOk()) << fresh.message;
    EXPECT_EQ (fresh.manifest->manifestSha256, manifest.manifestSha256);

    // Asked for the bytes, it reads each route once and hands back exactly the bytes it checked.
    std::vector<juce::MemoryBlock> routeBytes;
    // With the output vector supplied, there must be one entry per manifest route, in manifest
    // order.
    ASSERT_TRUE (FenzoSpacePackValidator::validateInstalledAudioAssets (manifest, {}, &routeBytes).isOk());
    ASSERT_EQ (routeBytes.size(), manifest.routes.size());

    // Each entry must equal the file at that route's path inside the installed directory, compared
    // byte for byte.
    for (size_t r = 0; r < routeBytes.size(); ++r)
        EXPECT_EQ (routeBytes[r], test::readFixtureFile (directory.getChildFile (manifest.routes[r].path))) << r;

    // The artwork is not read again; a changed route file is caught by its receipt.
    directory.getChildFile ("artwork.png").deleteFile();
    EXPECT_TRUE (FenzoSpacePackValidator::validateInstalledAudioAssets (manifest, {}).isOk());

    // Flipping one bit keeps the file size, so only the receipt can reveal the change.
    auto bytes = test::readFixtureFile (directory.getChildFile ("ir/rl.wav"));
    flipLastByte (bytes);
    test::writeFixtureFile (directory.getChildFile ("ir/rl.wav"), bytes);

    const auto changed = FenzoSpacePackValidator::validateInstalledAudioAssets (manifest, {});
    EXPECT_EQ (changed.code, Code::invalidIr);
    EXPECT_EQ (changed.message, routeReceiptMessage);
    // A failed recheck hands back no manifest, just as with directory validation.
    EXPECT_FALSE (changed.manifest.has_value());
    // The same failure is reported when the route bytes are requested.
    EXPECT_EQ (FenzoSpacePackValidator::validateInstalledAudioAssets (manifest, {}, &routeBytes).message, routeReceiptMessage);

    // A route that is a link, even to the very bytes it should hold, is never read through.
    const auto leftToLeft = directory.getChildFile (manifest.routes[0].path);
    // The copy lives outside the pack and holds the same bytes as the first route.
    const auto copy = temporary.getChildFile ("ll-copy.wav");
    ASSERT_TRUE (leftToLeft.copyFileTo (copy));
    ASSERT_TRUE (leftToLeft.deleteFile());
    // The link is created at the route's path and points to the copy, replacing the deleted file.
    ASSERT_TRUE (copy.createSymbolicLink (leftToLeft, true));
    // The link is refused with the route receipt message even though its target's bytes would
    // match the receipt.
    EXPECT_EQ (FenzoSpacePackValidator::validateInstalledAudioAssets (manifest, {}, &routeBytes).message, routeReceiptMessage);

    auto elsewhere = manifest;
    // A manifest copy pointing at a directory that does not exist. Every route is then missing,
    // and that is also reported with the route receipt message.
    elsewhere.installedDirectory = temporary.getChildFile ("absent");
    EXPECT_EQ (FenzoSpacePackValidator::validateInstalledAudioAssets (elsewhere, {}).message, routeReceiptMessage);
}
} // namespace
} // namespace rfenzo
