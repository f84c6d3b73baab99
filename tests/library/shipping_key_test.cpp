/*
 * Checks that the built plugin, the content service and the helper inside the bundle each hold the
 * build's shipping content public key as raw bytes and never the test key. Both hex keys are
 * decoded to bytes, and each binary's whole file is searched for them with a plain byte search.
 */
#include "tests/support/TestContentKey.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
// The hex string becomes raw bytes, the form in which a key sits inside a compiled binary.
juce::MemoryBlock keyBytes (const char* hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (hex);
    return bytes;
}

// std::search finds an empty needle at the start, so callers first assert that both keys are 32
// bytes long.
bool contains (const juce::MemoryBlock& haystack, const juce::MemoryBlock& needle)
{
    const auto* begin = static_cast<const char*> (haystack.getData());
    const auto* end = begin + haystack.getSize();
    const auto* needleBegin = static_cast<const char*> (needle.getData());
    return std::search (begin, end, needleBegin, needleBegin + needle.getSize()) != end;
}

TEST (ShippedBinaries, CarryTheBuildsContentKeyAndNeverTheTestKey)
{
    const juce::File binaries[] = {
        juce::File (RFENZO_BUNDLE_PATH).getChildFile ("Contents/x86_64-linux/R-Fenzo.so"),
        juce::File (RFENZO_SERVICE_PATH),
        juce::File (RFENZO_BUNDLE_PATH).getChildFile ("Contents/Helpers/RFenzoContentService"),
    };

    const auto testKey = keyBytes (test::testContentPublicKeyHex);
    const auto shippingKey = keyBytes (RFENZO_SHIPPING_KEY_HEX);
    ASSERT_EQ (testKey.getSize(), 32u);
    ASSERT_EQ (shippingKey.getSize(), 32u);
    // If the two keys were equal, the two checks below would contradict each other.
    ASSERT_NE (testKey, shippingKey) << "the shipping key setting must not be the test key";

    for (const auto& binary : binaries)
    {
        SCOPED_TRACE (binary.getFullPathName());
        ASSERT_TRUE (binary.existsAsFile());

        juce::MemoryBlock bytes;
        ASSERT_TRUE (binary.loadFileAsData (bytes));
        EXPECT_FALSE (contains (bytes, testKey)) << "a shipped binary holds the test key";
        EXPECT_TRUE (contains (bytes, shippingKey)) << "a shipped binary lacks the content key";
    }
}
} // namespace
} // namespace rfenzo
