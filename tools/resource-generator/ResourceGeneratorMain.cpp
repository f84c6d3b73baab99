// Writes our own stand-in assets into resources/: the two captured spaces' impulse responses and the
// six space artworks, all synthesised from one seed, then their SHA-256 digests; and the download
// previews the bundle ships (RFenzoDownloadPreviews: an index and five artworks). Run by hand:
//     rfenzo-resource-generator [--out <dir>] [--seed <n>] [--only previews]

#include "tools/resource-generator/ArtworkPainter.h"
#include "tools/resource-generator/ImpulseResponseSynthesis.h"
#include "tools/resource-generator/PreviewArtworkPainter.h"
#include "tools/resource-generator/ResponseFileEncoders.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <iostream>

using namespace rfenzo::tools;

namespace
{
constexpr std::uint64_t defaultSeed = 0x52466e7a31303135ull;

// One-shot SHA-256 through OpenSSL's EVP interface; each of the 32 digest bytes becomes two
// lowercase hex digits, giving 64 characters, and pair holds two digits plus the terminator.
std::string sha256Hex (const void* data, size_t size)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest (data, size, digest.data(), &length, EVP_sha256(), nullptr);

    std::string hex;
    char pair[3];

    for (unsigned int i = 0; i < length; ++i)
    {
        std::snprintf (pair, sizeof (pair), "%02x", digest[i]);
        hex += pair;
    }

    return hex;
}

// One record per file written, kept in write order; main and writeDownloadPreviews each turn
// theirs into a SHA256SUMS file and print digest, byte count and name.
struct WrittenFile
{
    juce::String name;
    std::string digest;
    size_t size;
};

// Replaces any existing child file of that name and records the SHA-256 of the in-memory bytes,
// not of a re-read file. Nothing is recorded when the write fails, so the sums list only written
// files.
bool writeBytes (const juce::File& folder, const juce::String& name, const void* data, size_t size,
                 std::vector<WrittenFile>& written)
{
    const auto file = folder.getChildFile (name);

    if (! file.replaceWithData (data, size))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    written.push_back ({ name, sha256Hex (data, size), size });
    return true;
}

/** The plate's content digest: SHA-256 of the four routes' 24-bit samples (three bytes each, little
    endian) in route order LL, LR, RL, RR. It names the captured content, whatever its encoding. */
std::string plateContentDigest (const SynthesisedResponse& plate)
{
    // Three bytes per sample, low byte first: the low 24 bits of each two's-complement value, so
    // -1 becomes ff ff ff. The samples pass through toPcm24 just as the FLAC encoder's input does,
    // so the digest follows the quantised samples rather than the file bytes.
    std::vector<std::uint8_t> bytes;

    for (const auto& route : plate.channels)
        for (auto sample : toPcm24 (route))
            for (int shift : { 0, 8, 16 })
                bytes.push_back ((std::uint8_t) ((sample >> shift) & 0xff));

    return sha256Hex (bytes.data(), bytes.size());
}
struct PreviewText
{
    PreviewSpace space;
    const char* spaceId;
    const char* form;
    const char* size;
    const char* character;      // comma-separated
    const char* acousticDescription;
    const char* artworkDescription;
};

/** The previews of the five synthetic spaces. Their manifest digests stand in for those of the
    packs the content server will publish (the SHA-256 of "<space id> v1"), so that a card can be
    matched once real packs exist; replace them together with the packs. */
bool writeDownloadPreviews (const juce::File& resources, std::uint64_t seed)
{
    // Rows follow PreviewSpace order, and the row index also sets each artwork's seed, so
    // reordering rows changes which seed each space gets.
    const PreviewText texts[] = {
        { PreviewSpace::cedarRoom, "synthetic.cedar-room", "Room", "Small", "Warm,Intimate,Wooden",
          "A warm, intimate wooden room.", "Stand-in artwork: cedar slats in warm light above a dark floor." },
        { PreviewSpace::copperTunnel, "synthetic.copper-tunnel", "Tunnel", "Medium", "Metallic,Rhythmic,Narrow",
          "A narrow, metallic space with rhythmic reflections.", "Stand-in artwork: copper rings receding into the dark." },
        { PreviewSpace::porcelainGallery, "synthetic.porcelain-gallery", "Gallery", "Large", "Bright,Open,Tiled",
          "A bright, open gallery with tiled surfaces.", "Stand-in artwork: pale blue tiles under a bright skylight." },
        { PreviewSpace::snowCourtyard, "synthetic.snow-courtyard", "Courtyard", "Large", "Airy,Sparse,Soft",
          "Sparse, soft reflections with an airy character.", "Stand-in artwork: snow falling between two grey walls." },
        { PreviewSpace::submergedVault, "synthetic.submerged-vault", "Vault", "Huge", "Dark,Diffuse,Swelling",
          "A dark, diffuse space with a slowly swelling tail.", "Stand-in artwork: faint teal ripples in deep water." },
    };

    const auto folder = resources.getChildFile ("RFenzoDownloadPreviews");

    if (! folder.createDirectory())
        return false;

    std::vector<WrittenFile> written;
    juce::Array<juce::var> entries;

    for (size_t i = 0; i < std::size (texts); ++i)
    {
        const auto& text = texts[i];
        // Offset 301 keeps preview seeds apart from those main uses: 1 and 2 for the responses and
        // 101 to 106 for the space artworks.
        const auto image = paintPreviewArtwork (text.space, seed + 301 + i);
        juce::MemoryOutputStream png;
        juce::PNGImageFormat format;
        const juce::String artworkFile = juce::String (text.spaceId) + ".png";

        if (! format.writeImageToStream (image, png)
            || ! writeBytes (folder, artworkFile, png.getData(), png.getDataSize(), written))
            return false;

        // The manifest digest is the SHA-256 of the UTF-8 bytes of the space id followed by " v1",
        // for example "synthetic.cedar-room v1".
        const auto manifestStandIn = juce::String (text.spaceId) + " v1";
        juce::StringArray character;
        character.addTokens (text.character, ",", {});

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("spaceId", text.spaceId);
        entry->setProperty ("manifestSha256", juce::String (sha256Hex (manifestStandIn.toRawUTF8(), manifestStandIn.getNumBytesAsUTF8())));
        entry->setProperty ("packVersion", 1);
        entry->setProperty ("artworkFile", artworkFile);
        // written.back() is the record writeBytes just pushed for this PNG, because a failed write
        // returns before this point.
        entry->setProperty ("artworkSha256", juce::String (written.back().digest));
        entry->setProperty ("form", text.form);
        entry->setProperty ("size", text.size);
        entry->setProperty ("character", juce::var (character));
        entry->setProperty ("acousticDescription", text.acousticDescription);
        entry->setProperty ("artworkDescription", text.artworkDescription);
        entries.add (juce::var (entry));
    }

    auto* index = new juce::DynamicObject();
    index->setProperty ("schemaVersion", 1);
    index->setProperty ("previews", entries);
    const auto json = juce::JSON::toString (juce::var (index)) + "\n";

    if (! writeBytes (folder, "previews.json", json.toRawUTF8(), json.getNumBytesAsUTF8(), written))
        return false;

    // Lines take the sha256sum layout (digest, two spaces, name) for the five PNGs and
    // previews.json; SHA256SUMS itself isn't listed. The console line adds the byte count and
    // folder prefix.
    juce::String sums;

    for (const auto& file : written)
    {
        sums << file.digest << "  " << file.name << "\n";
        std::cout << file.digest << "  " << file.size << "  RFenzoDownloadPreviews/" << file.name << "\n";
    }

    return folder.getChildFile ("SHA256SUMS").replaceWithText (sums, false, false, "\n");
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::File folder (RFENZO_RESOURCES_DIR);
    auto seed = defaultSeed;
    bool previewsOnly = false;

    // Options are read as name and value pairs; an unknown name, or --only with any value but
    // previews, prints the usage line and exits with status 2.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);

        if (option == "--out")
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);
        else if (option == "--seed")
            seed = (std::uint64_t) juce::String (argv[i + 1]).getLargeIntValue();
        else if (option == "--only" && juce::String (argv[i + 1]) == "previews")
            previewsOnly = true;
        else
        {
            std::cerr << "usage: rfenzo-resource-generator [--out <dir>] [--seed <n>] [--only previews]\n";
            return 2;
        }
    }

    // Failures exit with status 1. The previews are written first, so --only previews skips only
    // the artworks, responses and digests that follow.
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    if (! writeDownloadPreviews (folder, seed))
    {
        std::cerr << "cannot write the download previews\n";
        return 1;
    }

    if (previewsOnly)
        return 0;

    std::vector<WrittenFile> written;

    const std::array<std::pair<Artwork, const char*>, 6> artworks { {
        { Artwork::cathedral, "cathedral_v2_realism.png" },
        { Artwork::studioRoom, "studio_room_v2_realism.png" },
        { Artwork::concreteStair, "concrete_stair_v2_realism.png" },
        { Artwork::chamber, "chamber_v3_echo_chamber_candidate.png" },
        { Artwork::abandonedBuilding, "second_floor_signature_v3_capture.png" },
        { Artwork::plate, "silver_resonator_emt140_v1_graphite.png" } } };

    for (size_t i = 0; i < artworks.size(); ++i)
    {
        // Each artwork is seeded from seed + 101 + i, i being its row in the table, and is written
        // under that row's file name.
        const auto image = paintArtwork (artworks[i].first, seed + 101 + i);
        juce::MemoryOutputStream png;
        juce::PNGImageFormat format;

        if (! format.writeImageToStream (image, png)
            || ! writeBytes (folder, artworks[i].second, png.getData(), png.getDataSize(), written))
            return 1;
    }

    const auto building = synthesiseAbandonedBuilding (seed + 1);
    // Written at 96000 Hz, the rate synthesiseAbandonedBuilding uses, with the two channels
    // interleaved as left and right.
    const auto wav = encodeStereoFloatWav (building.channels[0], building.channels[1], 96000, "RFenzo IRgen");

    if (! writeBytes (folder, "rfenzo-signature-ir-2ndfloor-96k.wav", wav.data(), wav.size(), written))
        return 1;

    // The byte counts of the captured-space table; a PADDING block fills each stream up to them.
    const auto plate = synthesisePlate (seed + 2);
    const std::array<std::pair<const char*, size_t>, 4> routes { {
        { "qnplate_v1_ll.flac", 80068 }, { "qnplate_v1_lr.flac", 78401 },
        { "qnplate_v1_rl.flac", 77892 }, { "qnplate_v1_rr.flac", 78918 } } };

    for (size_t r = 0; r < routes.size(); ++r)
    {
        // Routes go in LL, LR, RL, RR order at 48000 Hz with 1152-sample blocks. A stream is
        // padded to its table size only when the plain encoding plus a 4-byte block header fits,
        // and an empty result means the encoder failed.
        const auto flac = encodeMonoFlac24 (plate.channels[r], 48000, 1152, routes[r].second);

        if (flac.empty() || ! writeBytes (folder, routes[r].first, flac.data(), flac.size(), written))
            return 1;
    }

    // These sums cover the six artworks, the WAV and the four FLAC files in write order; the
    // previews keep their own SHA256SUMS in their folder.
    juce::String sums;

    for (const auto& file : written)
    {
        sums << file.digest << "  " << file.name << "\n";
        std::cout << file.digest << "  " << file.size << "  " << file.name << "\n";
    }

    // The content digest goes to the console and to its own file, and neither that file nor
    // SHA256SUMS appears in the sums.
    const auto content = plateContentDigest (plate);
    std::cout << content << "  plate content\n";

    if (! folder.getChildFile ("SHA256SUMS").replaceWithText (sums, false, false, "\n")
        || ! folder.getChildFile ("qnplate_v1_content.sha256").replaceWithText (juce::String (content) + "\n", false, false, "\n"))
        return 1;

    return 0;
}
