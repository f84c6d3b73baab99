/*
 * Tests the reader of download previews, which loads a JSON index and PNG artwork from a bundle's
 * Contents/Resources/RFenzoDownloadPreviews folder and keeps only entries that pass every check.
 * PreviewBundle builds a bundle in a temporary folder: addEntry writes one valid entry and its
 * artwork, with an optional change to either, and writeIndex writes previews.json from the entries
 * gathered so far, so every addEntry must come before writeIndex. The tests then show which faults
 * drop one entry and which drop the whole index (six entries, malformed UTF-8, a linked index or a
 * linked Resources folder). They also cover the PNG header bounds check and the previews shipped
 * in the built bundle.
 */
#include "editor/FenzoDownloadPreviews.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace rfenzo
{
namespace
{
// Six distinct ids, used together to build an index with six entries.
const char* const spaceIds[] = { "synthetic.cedar-room", "synthetic.copper-tunnel", "synthetic.porcelain-gallery",
                                 "synthetic.snow-courtyard", "synthetic.submerged-vault", "synthetic.sixth-space" };

// Encodes a solid teal image of the given size, so the artwork has real, decodable PNG bytes with
// a known width and height.
juce::MemoryBlock pngOf (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), juce::Colours::teal);
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

/** A bundle's Contents folder with a previews folder, built entry by entry. */
class PreviewBundle
{
public:
    // Creating the previews folder also creates Contents and Resources above it.
    PreviewBundle()
    {
        folder.createDirectory();
    }

    // Removes the whole temporary tree, from the folder above Contents downwards.
    ~PreviewBundle()     { contents.getParentDirectory().deleteRecursively(); }

    const juce::File& getContents() const   { return contents; }
    const juce::File& getFolder() const     { return folder; }

    /** A valid entry for the given space with its artwork written; change may edit both. */
    void addEntry (const juce::String& spaceId,
                   const std::function<void (juce::DynamicObject&, juce::MemoryBlock& png)>& change = {})
    {
        // Every entry gets a 48 x 32 picture unless change swaps the bytes.
        auto png = pngOf (48, 32);
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("spaceId", spaceId);
        // The manifest digest is the SHA-256 of the id text, so each entry gets a different
        // 64-character hex digest that the reader accepts as written.
        entry->setProperty ("manifestSha256", juce::SHA256 (spaceId.toUTF8()).toHexString());
        entry->setProperty ("packVersion", 3);
        entry->setProperty ("artworkFile", spaceId + ".png");
        // The artwork digest is taken over the PNG bytes before change runs, so a change that
        // replaces the bytes must also set a new artworkSha256, or the entry fails for its digest
        // instead of the fault under test.
        entry->setProperty ("artworkSha256", juce::SHA256 (png).toHexString());
        entry->setProperty ("form", "Room");
        entry->setProperty ("size", "Small");
        entry->setProperty ("character", juce::Array<juce::var> { "Warm", "Wooden" });
        entry->setProperty ("acousticDescription", "A warm, intimate wooden room.");
        entry->setProperty ("artworkDescription", "Slats in warm light.");

        // change runs before anything is written, so its edits to the entry or the bytes are what
        // end up on disk.
        if (change)
            change (*entry, png);

        // The artwork is written under the entry's artworkFile as it stands after change, so a
        // renamed file exists under the new name and a rejection comes from the name, not from a
        // missing file.
        folder.getChildFile (entry->getProperty ("artworkFile").toString()).replaceWithData (png.getData(), png.getSize());
        // The var holds the DynamicObject by reference count from here on, so the raw pointer
        // needs no delete.
        entries.add (juce::var (entry));
    }

    void writeIndex()
    {
        auto* index = new juce::DynamicObject();
        index->setProperty ("schemaVersion", 1);
        // The entries are copied into the index at this call, so entries added later are left out
        // unless writeIndex is called again.
        index->setProperty ("previews", entries);
        // Written as plain text with no byte-order mark and line feeds only.
        folder.getChildFile ("previews.json").replaceWithText (juce::JSON::toString (juce::var (index)), false, false, "\n");
    }

    // Reads the bundle as the editor would and keeps only the ids, in the order the reader returns
    // them.
    juce::StringArray readIds() const
    {
        juce::StringArray ids;

        for (const auto& preview : readDownloadPreviews (contents))
            ids.add (preview.spaceId);

        return ids;
    }

private:
    // contents is declared before folder, so it is initialised first and folder can build on it.
    juce::File contents { juce::File::createTempFile ("rfenzo-previews").getChildFile ("Contents") };
    juce::File folder { contents.getChildFile ("Resources").getChildFile ("RFenzoDownloadPreviews") };
    juce::Array<juce::var> entries;
};

// A single untouched entry must come back with every field read, its digest, version, the two-word
// character list, and a decoded 48 x 32 picture.
TEST (DownloadPreviews, ReadsEveryFieldOfAValidEntry)
{
    PreviewBundle bundle;
    bundle.addEntry ("synthetic.cedar-room");
    bundle.writeIndex();

    const auto previews = readDownloadPreviews (bundle.getContents());
    ASSERT_EQ (previews.size(), 1u);
    const auto& preview = previews.front();
    EXPECT_EQ (preview.spaceId, "synthetic.cedar-room");
    EXPECT_EQ (preview.manifestSha256, juce::SHA256 (juce::String ("synthetic.cedar-room").toUTF8()).toHexString());
    EXPECT_EQ (preview.packVersion, 3u);
    EXPECT_EQ (preview.form, "Room");
    EXPECT_EQ (preview.size, "Small");
    EXPECT_EQ (preview.character, juce::StringArray ({ "Warm", "Wooden" }));
    EXPECT_EQ (preview.acousticDescription, "A warm, intimate wooden room.");
    EXPECT_EQ (preview.artworkDescription, "Slats in warm light.");
    EXPECT_EQ (preview.artwork.getWidth(), 48);
    EXPECT_EQ (preview.artwork.getHeight(), 32);
}

// Six otherwise valid entries give no previews at all rather than the first few, so the reader
// rejects the index as a whole.
TEST (DownloadPreviews, AnIndexOfSixEntriesGivesNone)
{
    PreviewBundle bundle;

    for (const auto* id : spaceIds)
        bundle.addEntry (id);

    bundle.writeIndex();
    EXPECT_TRUE (bundle.readIds().isEmpty());
}

// The index is outside data: a sequence cut short (here a lead byte before the closing quote)
// leaves the whole index unread rather than handing the framework bytes it would read past.
TEST (DownloadPreviews, AnIndexThatIsNotWellFormedUtf8GivesNone)
{
    // The entry is first read successfully with a plain marker, so the later empty result comes
    // from the byte edit alone.
    PreviewBundle bundle;
    bundle.addEntry ("synthetic.cedar-room", [] (juce::DynamicObject& entry, juce::MemoryBlock&)
                     { entry.setProperty ("artworkDescription", "MARK"); });
    bundle.writeIndex();
    ASSERT_EQ (bundle.readIds(), juce::StringArray ({ "synthetic.cedar-room" }));

    const auto index = bundle.getFolder().getChildFile ("previews.json");
    auto text = index.loadFileAsString().toStdString();
    // The four marker bytes are swapped for text ending in the lone byte, which lands right before
    // the closing quote of the string.
    text.replace (text.find ("MARK"), 4, "Slats\xe7");
    index.replaceWithData (text.data(), text.size());
    EXPECT_TRUE (bundle.readIds().isEmpty());
}

TEST (DownloadPreviews, AnInvalidEntryIsSkippedAndOnlyIt)
{
    using Change = std::function<void (juce::DynamicObject&, juce::MemoryBlock&)>;

    // Builds a change that replaces the character list with the given words.
    const auto characterOf = [] (juce::Array<juce::var> words) {
        return [words] (juce::DynamicObject& e, juce::MemoryBlock&) { e.setProperty ("character", words); };
    };

    // Seventeen distinct, non-empty words, so the only fault is their count.
    juce::Array<juce::var> seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.add ("Word" + juce::String (i));

    // Each case breaks exactly one rule of the middle entry and keeps everything else valid.
    const struct { const char* name; Change change; } cases[] = {
        { "artwork name in other letter case", [] (auto& e, auto&) { e.setProperty ("artworkFile", "Synthetic.cedar-room.png"); } },
        { "a 4097 x 10 artwork", [] (auto& e, auto& png) {
              // One pixel over 4096 in width. The digest is updated so that only the size is at
              // fault.
              png = pngOf (4097, 10);
              e.setProperty ("artworkSha256", juce::SHA256 (png).toHexString()); } },
        { "a wrong artwork digest", [] (auto& e, auto&) { e.setProperty ("artworkSha256", juce::String::repeatedString ("0", 64)); } },
        { "an empty character list", characterOf ({}) },
        { "an empty character word", characterOf ({ "Warm", "" }) },
        { "17 character words", characterOf (seventeen) },
        { "an upper-case digest", [] (auto& e, auto&) { e.setProperty ("manifestSha256", juce::String::repeatedString ("A", 64)); } },
        { "pack version 0", [] (auto& e, auto&) { e.setProperty ("packVersion", 0); } },
        { "pack version as text", [] (auto& e, auto&) { e.setProperty ("packVersion", "3"); } },
        { "a form of 33 characters", [] (auto& e, auto&) { e.setProperty ("form", juce::String::repeatedString ("f", 33)); } },
        { "no acoustic description", [] (auto& e, auto&) { e.removeProperty ("acousticDescription"); } },
        { "an artwork that is no PNG", [] (auto& e, auto& png) {
              // Replaces the whole block with 37 bytes of text, then updates the digest to match,
              // so only the failed PNG check can reject the entry.
              png.replaceAll ("not a picture at all, only some words", 37);
              e.setProperty ("artworkSha256", juce::SHA256 (png).toHexString()); } },
    };

    for (const auto& c : cases)
    {
        PreviewBundle bundle;
        // The altered entry sits between two valid ones, so the expected result shows that the
        // reader skips it and keeps going rather than stopping at it.
        bundle.addEntry ("synthetic.copper-tunnel");
        bundle.addEntry ("synthetic.cedar-room", c.change);
        bundle.addEntry ("synthetic.snow-courtyard");
        bundle.writeIndex();

        EXPECT_EQ (bundle.readIds(), juce::StringArray ({ "synthetic.copper-tunnel", "synthetic.snow-courtyard" })) << c.name;
    }
}

// Each block gets its own bundle, so each link is the only fault in that bundle.
TEST (DownloadPreviews, ALinkInPlaceOfAFileCountsAsMissing)
{
    {
        PreviewBundle bundle;
        bundle.addEntry ("synthetic.cedar-room");
        bundle.addEntry ("synthetic.snow-courtyard");
        bundle.writeIndex();

        const auto artwork = bundle.getFolder().getChildFile ("synthetic.cedar-room.png");
        const auto real = bundle.getFolder().getChildFile ("real.png");
        ASSERT_TRUE (artwork.moveFileTo (real));
        // The link target is relative and resolves inside the previews folder, so the bytes are
        // still there and only the link itself causes the rejection.
        ASSERT_EQ (::symlink ("real.png", artwork.getFullPathName().toRawUTF8()), 0);
        EXPECT_EQ (bundle.readIds(), juce::StringArray ({ "synthetic.snow-courtyard" })) << "a linked artwork";
    }

    {
        PreviewBundle bundle;
        bundle.addEntry ("synthetic.cedar-room");
        bundle.writeIndex();

        const auto index = bundle.getFolder().getChildFile ("previews.json");
        ASSERT_TRUE (index.moveFileTo (bundle.getFolder().getChildFile ("real.json")));
        ASSERT_EQ (::symlink ("real.json", index.getFullPathName().toRawUTF8()), 0);
        EXPECT_TRUE (bundle.readIds().isEmpty()) << "a linked index";
    }

    {
        PreviewBundle bundle;
        bundle.addEntry ("synthetic.cedar-room");
        bundle.writeIndex();

        // Linking the Resources folder above the previews folder empties the result too, so links
        // are refused along the path, not only at the files.
        const auto resources = bundle.getContents().getChildFile ("Resources");
        const auto elsewhere = bundle.getContents().getChildFile ("Elsewhere");
        ASSERT_TRUE (resources.moveFileTo (elsewhere));
        ASSERT_EQ (::symlink ("Elsewhere", resources.getFullPathName().toRawUTF8()), 0);
        EXPECT_TRUE (bundle.readIds().isEmpty()) << "a linked Resources folder";
    }
}

TEST (DownloadPreviews, TheHeaderCheckBoundsTheImageBeforeDecoding)
{
    // Makes a real 4 x 4 PNG, then overwrites the width and height it declares without touching
    // the pixel data.
    const auto withSize = [] (juce::uint32 width, juce::uint32 height) {
        auto png = pngOf (4, 4);
        auto* p = static_cast<juce::uint8*> (png.getData());

        for (int i = 0; i < 4; ++i)
        {
            // PNG stores width at bytes 16 to 19 and height at 20 to 23, most significant byte
            // first: 4097 is written as 00 00 10 01.
            p[16 + i] = (juce::uint8) (width >> (24 - 8 * i));
            p[20 + i] = (juce::uint8) (height >> (24 - 8 * i));
        }

        return png;
    };

    // 4096 in either dimension passes, while 4097, 0 or a value near the 32-bit limit fails.
    EXPECT_TRUE (boundedPngHeader (pngOf (4, 4)));
    EXPECT_TRUE (boundedPngHeader (withSize (4096, 4096)));
    EXPECT_FALSE (boundedPngHeader (withSize (4097, 10)));
    EXPECT_FALSE (boundedPngHeader (withSize (10, 4097)));
    EXPECT_FALSE (boundedPngHeader (withSize (0, 10)));
    EXPECT_FALSE (boundedPngHeader (withSize (0xffffffffu, 1)));

    // The header needs 24 bytes, up to the last height byte at index 23, so a 23-byte file fails.
    auto shortFile = pngOf (4, 4);
    shortFile.setSize (23);
    EXPECT_FALSE (boundedPngHeader (shortFile));

    // Byte 12 starts the first chunk's type, so changing it means the chunk is no longer IHDR.
    auto otherChunk = pngOf (4, 4);
    static_cast<char*> (otherChunk.getData())[12] = 'X';
    EXPECT_FALSE (boundedPngHeader (otherChunk));
}

TEST (DownloadPreviews, TheBundleShipsPreviewsOfTheFiveSyntheticSpaces)
{
    // Reads the previews shipped in the built bundle. Each must decode, be pack version 1, and
    // appear in this order.
    const auto contents = juce::File (RFENZO_BUNDLE_PATH).getChildFile ("Contents");
    juce::StringArray ids;

    for (const auto& preview : readDownloadPreviews (contents))
    {
        ids.add (preview.spaceId);
        EXPECT_TRUE (preview.artwork.isValid()) << preview.spaceId;
        EXPECT_EQ (preview.packVersion, 1u) << preview.spaceId;
    }

    EXPECT_EQ (ids, juce::StringArray ({ "synthetic.cedar-room", "synthetic.copper-tunnel", "synthetic.porcelain-gallery",
                                         "synthetic.snow-courtyard", "synthetic.submerged-vault" }));

    // A test executable lies in no bundle: the process-wide list stays empty.
    EXPECT_TRUE (getDownloadPreviews().empty());
}
} // namespace
} // namespace rfenzo
