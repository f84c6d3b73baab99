/*
 * Checks the generated resource table: its names, original file names and lookups, plus the exact
 * bytes and container headers of each embedded file. Bytes wraps a looked-up resource so tests can
 * read little-endian integers, big-endian bit fields and magic strings at given offsets. Digests
 * are taken with OpenSSL's SHA-256 and compared against the captured-space asset table and the
 * resources/SHA256SUMS file. Decoded FLAC samples are repacked to 24-bit little-endian PCM, so the
 * plate content digest covers the audio rather than the file.
 */
#include "convolution/FenzoCapturedSpaceAssets.h"

#include <RFenzoUiPrototypeArtData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <map>
#include <set>

namespace rfenzo
{
namespace
{
namespace Art = RFenzoUiPrototypeArtData;

std::string sha256Of (const void* data, size_t size)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest (data, size, digest.data(), &length, EVP_sha256(), nullptr);
    // Lower-case hex with no separators, the form sha256sum lists and the asset table compares
    // against.
    return juce::String::toHexString (digest.data(), (int) length, 0).toStdString();
}

struct Bytes
{
    const unsigned char* data = nullptr;
    int size = 0;

    // Reads count bytes, up to 4, from the highest address down. For example, bytes 40 1F at
    // offset gives 0x1F40.
    std::uint32_t littleEndian (int offset, int count) const
    {
        std::uint32_t value = 0;

        for (int i = count - 1; i >= 0; --i)
            value = (value << 8) | data[offset + i];

        return value;
    }

    // Reads count bits most significant first, starting at any bit position. Bit 0 is the top bit
    // of byte 0, so bit fields that cross byte boundaries come out whole.
    std::uint64_t bigEndianBits (int bitOffset, int count) const
    {
        std::uint64_t value = 0;

        for (int i = 0; i < count; ++i)
        {
            const auto bit = bitOffset + i;
            value = (value << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
        }

        return value;
    }

    // Compares strlen(text) bytes and does not check them against size.
    bool startsWith (const char* text, int offset = 0) const
    {
        return std::memcmp (data + offset, text, std::strlen (text)) == 0;
    }
};

// An unknown name gives null data and size 0, as the lookup test expects.
Bytes resource (const char* name)
{
    Bytes bytes;
    bytes.data = reinterpret_cast<const unsigned char*> (Art::getNamedResource (name, bytes.size));
    return bytes;
}

const std::array<const char*, 6> artworkNames { "cathedral_v2_realism_png", "studio_room_v2_realism_png",
                                                "concrete_stair_v2_realism_png", "chamber_v3_echo_chamber_candidate_png",
                                                "second_floor_signature_v3_capture_png", "silver_resonator_emt140_v1_graphite_png" };

//==============================================================================
TEST (EmbeddedResources, TableListsTheElevenResourcesInOrderWithTheirFileNames)
{
    const std::array<std::pair<const char*, const char*>, 11> expected { {
        { "cathedral_v2_realism_png", "cathedral_v2_realism.png" },
        { "studio_room_v2_realism_png", "studio_room_v2_realism.png" },
        { "concrete_stair_v2_realism_png", "concrete_stair_v2_realism.png" },
        { "chamber_v3_echo_chamber_candidate_png", "chamber_v3_echo_chamber_candidate.png" },
        { "second_floor_signature_v3_capture_png", "second_floor_signature_v3_capture.png" },
        { "silver_resonator_emt140_v1_graphite_png", "silver_resonator_emt140_v1_graphite.png" },
        { "rfenzosignatureir2ndfloor96k_wav", "rfenzo-signature-ir-2ndfloor-96k.wav" },
        { "qnplate_v1_ll_flac", "qnplate_v1_ll.flac" },
        { "qnplate_v1_lr_flac", "qnplate_v1_lr.flac" },
        { "qnplate_v1_rl_flac", "qnplate_v1_rl.flac" },
        { "qnplate_v1_rr_flac", "qnplate_v1_rr.flac" } } };

    // The eleven entries are the six artworks, one WAV and four FLAC plate routes.
    ASSERT_EQ (Art::namedResourceListSize, 11);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].first);
        EXPECT_STREQ (Art::namedResourceList[i], expected[i].first);
        EXPECT_STREQ (Art::originalFilenames[i], expected[i].second);
        EXPECT_STREQ (Art::getNamedResourceOriginalFilename (expected[i].first), expected[i].second);
        EXPECT_GT (resource (expected[i].first).size, 0);
    }

    // Without its _flac suffix, the name matches no entry.
    EXPECT_EQ (Art::getNamedResourceOriginalFilename ("qnplate_v1_rl"), nullptr);
}

TEST (EmbeddedResources, LookupOfAnythingButAResourceNameGivesNothing)
{
    // A file name, an empty string, null and a case-changed name must all miss. size starts at 123
    // to show that a miss resets it to 0.
    for (const char* name : { "qnplate_v1_rl.flac", "", static_cast<const char*> (nullptr), "QNPLATE_V1_RL_FLAC" })
    {
        SCOPED_TRACE (name != nullptr ? name : "null");
        int size = 123;
        EXPECT_EQ (Art::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    const auto plateRoute = resource ("qnplate_v1_rl_flac");
    EXPECT_EQ (plateRoute.size, 77892);
    EXPECT_TRUE (plateRoute.startsWith ("fLaC"));
}

//==============================================================================
TEST (EmbeddedResources, ImpulseResponseDigestsMatchTheCapturedSpaceTable)
{
    std::vector<FenzoCapturedSpaceAsset> assets { abandonedBuildingResponseAsset };
    // The building response is followed by every plate route, in table order.
    assets.insert (assets.end(), plateRouteAssets.begin(), plateRouteAssets.end());

    for (const auto& asset : assets)
    {
        SCOPED_TRACE (asset.resourceName);
        const auto bytes = resource (asset.resourceName);
        EXPECT_EQ (bytes.size, asset.sizeInBytes);
        EXPECT_EQ (sha256Of (bytes.data, (size_t) bytes.size), asset.sha256);
        EXPECT_STREQ (Art::getNamedResourceOriginalFilename (asset.resourceName), asset.originalFilename);
        // Each file digest must differ from the digest of the decoded plate audio.
        EXPECT_STRNE (asset.sha256, plateContentSha256);
    }
}

TEST (EmbeddedResources, EveryEmbeddedFileMatchesTheCommittedDigestList)
{
    // Needs RFENZO_SOURCE_DIR to point at the source tree. Blank lines are dropped, so the file
    // must hold exactly one line per resource.
    const auto sums = juce::File (RFENZO_SOURCE_DIR).getChildFile ("resources/SHA256SUMS");
    juce::StringArray lines;
    sums.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), Art::namedResourceListSize);

    for (int i = 0; i < Art::namedResourceListSize; ++i)
    {
        const auto bytes = resource (Art::namedResourceList[i]);
        // The sha256sum line form: digest, two spaces, file name.
        const auto expected = juce::String (sha256Of (bytes.data, (size_t) bytes.size)) + "  " + Art::originalFilenames[i];
        EXPECT_TRUE (lines.contains (expected)) << expected;
    }
}

TEST (EmbeddedResources, PlateContentDigestNamesTheDecodedRoutes)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::MemoryBlock pcm;

    for (const auto& route : plateRouteAssets)
    {
        const auto bytes = resource (route.resourceName);
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes.data, (size_t) bytes.size, false)));
        ASSERT_NE (reader, nullptr);
        juce::HeapBlock<int> samples ((size_t) reader->lengthInSamples);
        int* channels[] = { samples.get() };
        // Reads into a single channel as integers, without conversion to float.
        ASSERT_TRUE (reader->read (channels, 1, 0, (int) reader->lengthInSamples, false));

        for (juce::int64 i = 0; i < reader->lengthInSamples; ++i)
        {
            // Integer reads come back left-aligned in 32 bits.
            const auto value = samples[i] >> 8;
            // Keeps the low 24 bits in little-endian order, so -1 becomes FF FF FF.
            const unsigned char triple[] = { (unsigned char) (value & 0xff), (unsigned char) ((value >> 8) & 0xff),
                                             (unsigned char) ((value >> 16) & 0xff) };
            pcm.append (triple, 3);
        }
    }

    // The routes are concatenated in plateRouteAssets order, so reordering the table changes this
    // digest.
    EXPECT_EQ (sha256Of (pcm.getData(), pcm.getSize()), plateContentSha256);
}

//==============================================================================
TEST (EmbeddedResources, AbandonedBuildingIsAnExtensibleStereoFloatWavWithAFactChunk)
{
    const auto wav = resource (abandonedBuildingResponseAsset.resourceName);
    ASSERT_TRUE (wav.startsWith ("RIFF"));
    ASSERT_TRUE (wav.startsWith ("WAVE", 8));
    // The RIFF size counts everything after its own 8-byte header.
    EXPECT_EQ (wav.littleEndian (4, 4), (std::uint32_t) wav.size - 8);

    std::map<std::string, std::pair<int, std::uint32_t>> chunks;   // id -> offset of body, size

    // Chunks start after the 12-byte RIFF/WAVE header. An odd chunk size is followed by one pad
    // byte, so a 13-byte body advances the offset by 22. A repeated chunk id keeps its last
    // occurrence.
    for (int offset = 12; offset + 8 <= wav.size;)
    {
        const auto size = wav.littleEndian (offset + 4, 4);
        chunks[std::string (reinterpret_cast<const char*> (wav.data) + offset, 4)] = { offset + 8, size };
        offset += 8 + (int) size + (int) (size & 1);
    }

    ASSERT_EQ (chunks.count ("fmt "), 1u);
    ASSERT_EQ (chunks.count ("fact"), 1u);
    ASSERT_EQ (chunks.count ("data"), 1u);

    const auto fmt = chunks["fmt "].first;
    // A 40-byte fmt body is the extensible layout. The field offsets below are within it, ending
    // with the channel mask at 20 and the sub-format GUID at 24.
    EXPECT_EQ (chunks["fmt "].second, 40u);
    EXPECT_EQ (wav.littleEndian (fmt, 2), 0xfffeu) << "extensible";
    EXPECT_EQ (wav.littleEndian (fmt + 2, 2), 2u) << "channels";
    EXPECT_EQ (wav.littleEndian (fmt + 4, 4), 96000u) << "rate";
    // Two channels of 4-byte floats.
    EXPECT_EQ (wav.littleEndian (fmt + 12, 2), 8u) << "block align";
    EXPECT_EQ (wav.littleEndian (fmt + 14, 2), 32u) << "bits";
    EXPECT_EQ (wav.littleEndian (fmt + 20, 4), 3u) << "front left and right";
    EXPECT_EQ (wav.littleEndian (fmt + 24, 2), 3u) << "IEEE float sub-format";
    EXPECT_EQ (wav.littleEndian (chunks["fact"].first, 4), 768000u) << "fact frame count";
    // 768000 frames times 8 bytes per frame.
    EXPECT_EQ (chunks["data"].second, 6144000u);
}

TEST (EmbeddedResources, PlateRoutesAreMono24BitFlacAt48kWithFixedBlocks)
{
    for (const auto& route : plateRouteAssets)
    {
        SCOPED_TRACE (route.resourceName);
        const auto flac = resource (route.resourceName);
        ASSERT_TRUE (flac.startsWith ("fLaC"));
        // The low 7 bits of the first metadata block header give its type, and 0 is STREAMINFO.
        ASSERT_EQ (flac.data[4] & 0x7f, 0) << "STREAMINFO first";
        // 4 bytes of marker plus the 4-byte block header.
        constexpr int info = 8 * 8;   // bit offset of the STREAMINFO body
        EXPECT_EQ (flac.bigEndianBits (info, 16), 1152u) << "minimum block size";
        EXPECT_EQ (flac.bigEndianBits (info + 16, 16), 1152u) << "maximum block size";
        // Minimum and maximum frame sizes, 24 bits each, sit between the block sizes and the rate,
        // so the rate starts at bit 80.
        EXPECT_EQ (flac.bigEndianBits (info + 80, 20), 48000u) << "rate";
        // Channel count and bit depth are stored minus one.
        EXPECT_EQ (flac.bigEndianBits (info + 100, 3) + 1, 1u) << "channels";
        EXPECT_EQ (flac.bigEndianBits (info + 103, 5) + 1, 24u) << "bits per sample";
        EXPECT_EQ (flac.bigEndianBits (info + 108, 36), 51840u) << "samples";
    }
}

TEST (EmbeddedResources, ArtworksAreDistinct1536By1024RgbPngs)
{
    std::set<std::string> digests;

    for (const auto* name : artworkNames)
    {
        SCOPED_TRACE (name);
        const auto png = resource (name);
        // 33 bytes is the 8-byte signature plus a full IHDR chunk: 4 length, 4 type, 13 data and 4
        // CRC bytes.
        ASSERT_GT (png.size, 33);
        EXPECT_TRUE (png.startsWith ("\x89PNG\r\n\x1a\n"));
        EXPECT_TRUE (png.startsWith ("IHDR", 12));
        // Width is at byte 16 and height at byte 20, big-endian.
        EXPECT_EQ (png.bigEndianBits (16 * 8, 32), 1536u);
        EXPECT_EQ (png.bigEndianBits (20 * 8, 32), 1024u);
        EXPECT_EQ (png.data[24], 8) << "bit depth";
        EXPECT_EQ (png.data[25], 2) << "RGB";
        digests.insert (sha256Of (png.data, (size_t) png.size));
    }

    // Any two identical artworks would collapse into one digest.
    EXPECT_EQ (digests.size(), artworkNames.size());
}

} // namespace
} // namespace rfenzo
